/*
 * Keeps files waiting to be attached and gives them out by token. A path enters through hold, is
 * listed as a token and a name by mail_take_files, and leaves the map when mail_read_file asks for
 * it. One mutex guards the map and the counter, and is released before the disk is read. Reading
 * accepts regular files up to a byte limit and turns a failure into a sentence with the file's
 * display name.
 */
#include "attach/held.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cerrno>

#include "framework/text/json_text.h"

namespace attach {

void Held::hold(const std::vector<std::filesystem::path>& paths) {
    const std::lock_guard lock(mutex_);
    for (const auto& path : paths) {
        // The counter moves before each token is made, so a path held twice gets two entries: with
        // next_ at 4 they are f5 and f6.
        ++next_;
        files_.insert_or_assign("f" + std::to_string(next_), HeldFile{path, false});
    }
}

std::vector<ListedFile> Held::take_unoffered() {
    std::vector<ListedFile> listed;
    const std::lock_guard lock(mutex_);
    for (auto& [token, file] : files_) {
        if (file.offered) continue;
        // Marked under the same lock as the check, so two callers cannot both list a file. The
        // entry stays in the map for remove to find.
        file.offered = true;
        listed.push_back({token, display_name(file.path)});
    }
    std::stable_sort(listed.begin(), listed.end(),
                     [](const ListedFile& a, const ListedFile& b) { return a.token < b.token; });
    return listed;
}

std::optional<std::filesystem::path> Held::remove(const std::string& token) {
    const std::lock_guard lock(mutex_);
    const auto found = files_.find(token);
    if (found == files_.end()) return std::nullopt;
    // The path is moved out first because erase destroys the element it lives in.
    auto path = std::move(found->second.path);
    files_.erase(found);
    return path;
}

void hold_files(Held& held, const std::vector<std::filesystem::path>& paths) {
    held.hold(paths);
}

std::string display_name(const std::filesystem::path& path) {
    // Trailing separators and "." components do not name anything: "/a/b/" and
    // "/a/b/." are the file "b".
    std::filesystem::path last;
    for (const auto& component : path) {
        const auto& text = component.native();
        if (text.empty() || text == ".") continue;
        last = component;
    }
    const auto& text = last.native();
    if (text.empty() || text == ".." || text == "/") return "Attachment";
    // The trip through QString replaces bytes that are not valid UTF-8, which a Linux file name
    // may contain, so the result can go into JSON.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

// Listing uses up the offer: a second call returns "[]" unless more files were held in between.
std::string mail_take_files(Held& held) {
    const auto listed = held.take_unoffered();
    QByteArray json = "[";
    for (std::size_t index = 0; index < listed.size(); ++index) {
        if (index > 0) json += ',';
        json += "{\"token\":" + framework::json_string(QString::fromStdString(listed[index].token)) +
                ",\"name\":" + framework::json_string(QString::fromStdString(listed[index].name)) + "}";
    }
    json += ']';
    return json.toStdString();
}

namespace {

ReadFileReply failure(std::string text) {
    return ReadFileReply::failure(std::move(text));
}

std::string too_large(const std::string& name) {
    return name + " is over 25 MB, too large to attach to an email.";
}

std::string unreadable(const std::string& name) {
    return name + " could not be read.";
}

// Closes the descriptor on every return path of the reader. Copying is deleted because two owners
// would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

}  // namespace

RegularFileRead read_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
    // O_NONBLOCK: opening a FIFO without a writer, or a device, must not hang.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return RegularFileRead::failure(FileReadFailure::unreadable);
    struct stat status {};
    // fstat asks about the open descriptor, so the type and size belong to the file being read
    // even if the path is replaced meanwhile. A directory opens without error and is turned away
    // here.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return RegularFileRead::failure(FileReadFailure::unreadable);
    }
    if (static_cast<std::uint64_t>(status.st_size) > limit) return RegularFileRead::failure(FileReadFailure::too_large);

    // Read at most one byte past the limit: a file that grew since fstat is
    // caught without reading all of it.
    const std::uint64_t capacity = limit + 1;
    QByteArray bytes;
    // One spare byte lets the end be seen without growing: a 100-byte file gets 101 bytes, the
    // first read can fill 100 and the next returns 0.
    bytes.resize(
        static_cast<qsizetype>(std::min<std::uint64_t>(capacity, static_cast<std::uint64_t>(status.st_size) + 1)));
    std::uint64_t filled = 0;
    while (filled < capacity) {
        // A full buffer would make read ask for 0 bytes and look like the end of the file. A file
        // that reports size 0 but has content goes from 1 byte to 65536, then doubles up to
        // capacity.
        if (filled == static_cast<std::uint64_t>(bytes.size())) {
            bytes.resize(
                static_cast<qsizetype>(std::min<std::uint64_t>(capacity, std::max<std::uint64_t>(filled * 2, 65536))));
        }
        const ssize_t count =
            ::read(file.get(), bytes.data() + filled, static_cast<std::size_t>(bytes.size()) - filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            return RegularFileRead::failure(FileReadFailure::unreadable);
        }
        if (count == 0) break;
        filled += static_cast<std::uint64_t>(count);
    }
    // Exactly limit bytes pass; the one extra byte shows that there is more.
    if (filled > limit) return RegularFileRead::failure(FileReadFailure::too_large);
    bytes.resize(static_cast<qsizetype>(filled));
    return bytes;
}

ReadFileReply read_file_within(const std::filesystem::path& path, const std::string& name, std::uint64_t limit) {
    RegularFileRead read = read_regular_file(path, limit);
    if (read) return std::move(read).value();
    switch (read.error()) {
        case FileReadFailure::too_large:
            return failure(too_large(name));
        case FileReadFailure::unreadable:
            break;
    }
    return failure(unreadable(name));
}

ReadFileReply mail_read_file(Held& held, const std::string& token) {
    // The token is spent before the read, so a file that proves too large or unreadable has to be
    // held again to be retried.
    const auto path = held.remove(token);
    if (!path) return failure("That file is no longer waiting to be attached.");
    return read_file_within(*path, display_name(*path), read_limit);
}

}  // namespace attach
