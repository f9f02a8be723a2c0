/*
 * Finds out whether the program runs from an AppImage that it can replace, and puts a new one in
 * its place. running_appimage judges the facts gathered by of_this_process and yields the file to
 * replace. install_appimage checks the format of the new bytes and hands them to replace_file,
 * which writes a temporary file beside the target and renames it over the target. Until that
 * rename the target's content is untouched, and a failure or stop before it discards the temporary
 * file.
 */
#include "update/appimage.h"

#include "update/release_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace update {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

// The canonical form of an existing path, or nothing.
std::optional<fs::path> canonical_form(const fs::path& path) {
    std::error_code error;
    fs::path result = fs::canonical(path, error);
    if (error) {
        return std::nullopt;
    }
    return result;
}

std::string system_error_text() {
    return std::strerror(errno);
}

Failure could_not_write(const fs::path& target) {
    return fail("Zorvik Mail could not write the update beside " + target.string() + ": " + system_error_text());
}

enum class Written { All, Failed, Stopped };

// Writes in parts, asking between them whether to give up.
Written write_all(int descriptor, std::span<const std::uint8_t> bytes, const StopQuery& stopping) {
    constexpr std::size_t part = std::size_t{4} << 20;
    while (!bytes.empty()) {
        // The question comes before each part of at most 4 MiB, so a stop waits for one write at
        // the longest; an unset query is skipped.
        if (stopping && stopping()) {
            return Written::Stopped;
        }
        const ssize_t written = ::write(descriptor, bytes.data(), std::min(bytes.size(), part));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Written::Failed;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return Written::All;
}

// Removes the update files that an earlier run left beside the target when it
// ended while writing one.
void remove_left_update_files(const fs::path& target) {
    std::error_code error;
    for (fs::directory_iterator entry(target.parent_path(), error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code ignored;
        if (is_update_file_of(target, entry->path()) && entry->is_regular_file(ignored)) {
            ::unlink(entry->path().c_str());
        }
    }
}

}  // namespace

bool lies_inside(const fs::path& path, const fs::path& folder) {
    // Comparing whole path components keeps `/tmp/mount2/app` out of `/tmp/mount`, which a text
    // prefix would let in. The folder itself does not count as inside. Dots and links are not
    // resolved here, so running_appimage passes canonical paths.
    const auto [path_part, folder_part] = std::mismatch(path.begin(), path.end(), folder.begin(), folder.end());
    return folder_part == folder.end() && path_part != path.end();
}

ProcessFacts ProcessFacts::of_this_process() {
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    return ProcessFacts{variable("APPIMAGE"), variable("APPDIR"), error ? fs::path() : std::move(executable)};
}

// Child processes inherit APPIMAGE and APPDIR, so the variables alone prove nothing: the
// executable must also lie inside APPDIR. An executable link that could not be read arrives as an
// empty path and is refused.
Result<fs::path> running_appimage(const ProcessFacts& facts) {
    const Failure not_an_appimage = fail(not_an_appimage_text);
    if (!facts.appimage || facts.appimage->empty() || !facts.appdir || facts.appdir->empty() ||
        facts.executable.empty()) {
        return not_an_appimage;
    }
    const std::optional<fs::path> appimage = canonical_form(*facts.appimage);
    const std::optional<fs::path> appdir = canonical_form(*facts.appdir);
    const std::optional<fs::path> executable = canonical_form(facts.executable);
    std::error_code error;
    if (!appimage || !appdir || !executable || !fs::is_regular_file(*appimage, error) ||
        !lies_inside(*executable, *appdir)) {
        return not_an_appimage;
    }
    const fs::path folder = appimage->parent_path();
    // The folder is tested and not the file, because the replacement creates a file there and
    // renames it.
    if (::access(folder.c_str(), W_OK) != 0) {
        return fail("Zorvik Mail cannot update itself: its folder " + folder.string() + " is not writable.");
    }
    return *appimage;
}

bool is_appimage(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t elf[] = {0x7f, 'E', 'L', 'F'};
    static constexpr std::uint8_t appimage_type_2[] = {'A', 'I', 0x02};
    // The second mark fills offsets 8 to 10, so at least 11 bytes are needed before it can be
    // compared.
    return bytes.size() > 10 && std::equal(std::begin(elf), std::end(elf), bytes.begin()) &&
           std::equal(std::begin(appimage_type_2), std::end(appimage_type_2), bytes.begin() + 8);
}

bool is_update_file_of(const fs::path& target, const fs::path& candidate) {
    const std::string prefix = "." + target.filename().string() + ".update-";
    const std::string name = candidate.filename().string();
    // The 6 is the length of the XXXXXX that mkostemp fills in, and the prefix must match the
    // pattern in replace_file, or leftovers would not be found. For `Mail.AppImage`,
    // `.Mail.AppImage.update-a1B2c3` matches.
    return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
}

Status install_appimage(const VerifiedPackage& package, const fs::path& target, const StopQuery& stopping) {
    if (!is_appimage(package.bytes())) {
        return fail(invalid_package_format_text);
    }
    return replace_file(target, package.bytes(), stopping);
}

Status replace_file(const fs::path& target, std::span<const std::uint8_t> bytes, const StopQuery& stopping) {
    const fs::path folder = target.parent_path();
    remove_left_update_files(target);
    // The temporary file goes in the target's own folder because rename cannot move a file to
    // another file system.
    const std::string pattern = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // A new file of our own (O_EXCL), readable and writable by the owner only.
    int descriptor = ::mkostemp(name.data(), O_CLOEXEC);
    if (descriptor < 0) {
        return could_not_write(target);
    }
    const fs::path temporary(name.data());
    // The failure text is built as the argument, so errno is read before close and unlink here can
    // change it.
    const auto give_up = [&](Failure failure) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        ::unlink(temporary.c_str());
        return failure;
    };

    struct stat target_status {};
    const Written written = write_all(descriptor, bytes, stopping);
    if (written == Written::Stopped) {
        return give_up(fail(install_stopped_text));
    }
    // The data must be on disk before the rename, or a power cut could leave the target's name on
    // an incomplete file.
    if (written == Written::Failed || ::fsync(descriptor) != 0) {
        return give_up(could_not_write(target));
    }
    // mkostemp gives mode 0600, without the execute bit needed to start the program. The mask
    // drops the file type: 0100755 becomes 0755. The target must therefore exist already.
    if (::stat(target.c_str(), &target_status) != 0 || ::fchmod(descriptor, target_status.st_mode & 07777) != 0) {
        return give_up(
            fail("Zorvik Mail could not give the update the mode of " + target.string() + ": " + system_error_text()));
    }
    const int closed = ::close(descriptor);
    // Cleared even when close fails, so that give_up does not close the same number twice.
    descriptor = -1;
    if (closed != 0) {
        return give_up(could_not_write(target));
    }
    // rename swaps the name in one step: it leads to either the old file or the new one, and a
    // running copy keeps using the old file.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return give_up(
            fail("Zorvik Mail could not replace " + target.string() + " with the update: " + system_error_text()));
    }
    // The rename has taken effect; flushing the folder makes it last through a
    // power cut, and a folder that cannot be flushed changes nothing of that.
    const int folder_descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_descriptor >= 0) {
        ::fsync(folder_descriptor);
        ::close(folder_descriptor);
    }
    return Status::success();
}

}  // namespace update
