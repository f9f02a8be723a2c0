/*
 * Saves one attachment in two stages: save_attachment looks it up and settles where it goes on the
 * calling thread, and the disk work then runs inside start_file_writer. The download folder and
 * the picked path take separate routes that meet in write_file_replacing, and a successful write
 * ends in saved, which builds the reply. The attachment and the downloads object travel in shared
 * pointers captured by the writer's closure, so neither depends on the caller's frame.
 */
#include "viewer/save_attachment.h"

#include "downloads/download_state.h"
#include "downloads/file_names.h"
#include "downloads/saved_files.h"
#include "downloads/steady_writing.h"
#include "framework/text/json_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fstream>

namespace viewer {

namespace fs = std::filesystem;

namespace {

// The process's file mode mask, read without changing it (umask() would, for
// every thread).
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The mask is octal text: "Umask:\t0022" leaves "\t0022" after the six-character label,
        // and stoul skips the tab and reads 022.
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    // Reached when the status file cannot be opened or has no such line; a new file then gets 0666
    // & ~022 = 0644.
    return 022;
}

// Both callers come here only after the write succeeded, so a path whose write failed is not
// remembered.
SaveOutcome saved(downloads::Downloads& downloads, const fs::path& target) {
    downloads::remember_saved_path(downloads, target);
    const downloads::SavedFileInfo info = downloads::saved_file_info(target);
    const QByteArray reply = "{\"name\":" + framework::json_string(info.name) +
                             ",\"path\":" + framework::json_string(info.path) +
                             ",\"folder\":" + framework::json_string(info.folder) + "}";
    return SaveOutcome(reply);
}

SaveOutcome save_into_folder(downloads::Downloads& downloads, const fs::path& folder, const AttachmentCopy& copy) {
    framework::UnfinishedFile unfinished;
    const auto target = downloads::create_unique_file(downloads, folder, QString::fromStdString(copy.name));
    if (!target) return framework::fail(target.error());
    // The empty file that holds the name goes too, should the process end
    // before the attachment is written.
    unfinished.add(*target);
    // The rename replaces the empty file made above, so the name stays taken throughout. As that
    // file already exists, its mode is the one the finished attachment keeps.
    if (const framework::Status written = write_file_replacing(*target, copy.content, unfinished); !written) {
        ::unlink(target->c_str());  // the empty file that held the name
        return framework::fail(written.error());
    }
    return saved(downloads, *target);
}

// On failure nothing is unlinked at the target, unlike in save_into_folder: it may be a file the
// person already had.
SaveOutcome save_to(downloads::Downloads& downloads, const fs::path& target, const AttachmentCopy& copy) {
    framework::UnfinishedFile unfinished;
    if (const framework::Status written = write_file_replacing(target, copy.content, unfinished); !written) {
        return framework::fail(written.error());
    }
    return saved(downloads, target);
}

}  // namespace

framework::Status write_file_replacing(const fs::path& target, const message::Bytes& bytes,
                                       framework::UnfinishedFile& unfinished) {
    // A sibling keeps the rename within one folder, since rename cannot cross file systems. For
    // "/tmp/report.pdf" the template is "/tmp/.report.pdf.XXXXXX"; mkostemp overwrites the six X's
    // in place, so the string then holds the real name.
    std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int file = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (file < 0) return framework::fail(downloads::os_error_text(errno));
    unfinished.add(temporary);
    // The file that is replaced keeps its mode; a new one gets the usual one.
    struct stat existing {};
    // mkostemp creates the file as 0600, hence an explicit mode. With a mask of 027 a new file
    // gets 0640.
    const mode_t mode = ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : (0666 & ~current_umask());
    ::fchmod(file, mode);
    // In pieces, so that a slow folder shows the writing's progress.
    downloads::SteadyWriting writing(file, unfinished);
    // Holds the first errno met; later steps keep it, and closing happens whatever it is.
    int error = 0;
    for (std::size_t written = 0; written < bytes.size() && error == 0;) {
        if (writing.abandoned()) {
            error = ECANCELED;
            break;
        }
        const std::size_t piece = std::min(bytes.size() - written, writing.piece());
        const ssize_t part = ::write(file, bytes.data() + written, piece);
        if (part < 0 && errno == EINTR) continue;
        if (part <= 0) {
            // A write of 0 bytes sets no errno, so EIO ends a loop that would otherwise make no
            // progress.
            error = part < 0 ? errno : EIO;
            break;
        }
        // A short write advances by what was taken: 300 of 1000 bytes leaves 700 for the next
        // rounds.
        written += static_cast<std::size_t>(part);
        writing.wrote(static_cast<std::size_t>(part));
    }
    if (error == 0 && !writing.settle()) error = errno;
    // Closing can report a write error that was delayed until now, so it counts before the rename.
    if (::close(file) != 0 && error == 0) error = errno;
    // The EIO fallback matters because an error of 0 would be reported as success below, although
    // the rename did not happen.
    if (error == 0 && !unfinished.finish([&] { return ::rename(temporary.c_str(), target.c_str()) == 0; }))
        error = errno != 0 ? errno : EIO;
    if (error == 0) return framework::Status::success();
    ::unlink(temporary.c_str());
    return framework::fail(downloads::os_error_text(error));
}

void save_attachment(Emails& emails, std::shared_ptr<downloads::Downloads> downloads, const SaveRequest& request,
                     const AskSavePath& ask, std::function<void(SaveOutcome)> done) {
    AttachmentLookup lookup = emails.attachment(request.label, request.index);
    if (!lookup) return done(framework::fail(QString::fromStdString(lookup.error())));
    // The writing owns what it uses: should the program end while it waits
    // for a folder that does not answer, it is not waited for.
    auto copy = std::make_shared<const AttachmentCopy>(std::move(lookup).value());
    if (request.download_folder) {
        // The folder is copied into the closure because the request is only a reference and may be
        // gone when the writer runs.
        framework::start_file_writer([downloads, copy, folder = *request.download_folder, done = std::move(done)] {
            done(save_into_folder(*downloads, folder, *copy));
        });
        return;
    }
    const QString suggested = downloads::safe_file_name(QString::fromStdString(copy->name));
    ask(suggested, [downloads, copy, done = std::move(done)](std::optional<fs::path> chosen) {
        // Cancelling is a success that holds nullopt, so a receiver tests the outcome first and
        // the optional inside it second.
        if (!chosen) return done(SaveOutcome(std::nullopt));
        framework::start_file_writer(
            [downloads, copy, done, target = std::move(*chosen)] { done(save_to(*downloads, target, *copy)); });
    });
}

}  // namespace viewer
