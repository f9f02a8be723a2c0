#include "downloads/moving.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "downloads/steady_writing.h"
#include "framework/core/unfinished_files.h"

namespace downloads {

namespace fs = std::filesystem;

namespace {

bool copy_contents(int from, int to, SteadyWriting& writing) {
    // The kernel copies from cache to cache, a piece at a time.
    for (;;) {
        if (writing.abandoned()) return false;
        const ssize_t count = ::sendfile(to, from, nullptr, writing.piece());
        if (count == 0) return true;
        if (count > 0) {
            writing.wrote(static_cast<std::size_t>(count));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EINVAL && errno != ENOSYS) return false;
        break;
    }
    // A file system that cannot hand its bytes over that way: through this
    // process.
    std::vector<char> buffer(largest_piece);
    for (;;) {
        if (writing.abandoned()) return false;
        const ssize_t count = ::read(from, buffer.data(), std::min(writing.piece(), buffer.size()));
        if (count == 0) return true;
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t written = 0; written < count;) {
            if (writing.abandoned()) return false;
            const ssize_t part = ::write(to, buffer.data() + written, static_cast<size_t>(count - written));
            if (part < 0 && errno == EINTR) continue;
            if (part <= 0) return false;
            written += part;
            writing.wrote(static_cast<std::size_t>(part));
        }
    }
}

// Copies the work file to a new file beside the target, then renames it over
// the target. False when anything failed; the new file is then removed. A
// process that must end before the copy is done removes the new file too.
bool copy_over(const fs::path& work_file, const fs::path& target) {
    const int from = ::open(work_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) return false;
    struct stat status {};
    ::fstat(from, &status);
    framework::UnfinishedFile unfinished;
    std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int to = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (to < 0) {
        ::close(from);
        return false;
    }
    unfinished.add(temporary);
    // The copy keeps the fetched file's mode (the engine's, after the umask).
    ::fchmod(to, status.st_mode & 0777);
    SteadyWriting writing(to, unfinished);
    bool copied = copy_contents(from, to, writing) && writing.settle();
    ::close(from);
    if (::close(to) != 0) copied = false;
    if (copied && unfinished.finish([&] { return ::rename(temporary.c_str(), target.c_str()) == 0; })) return true;
    ::unlink(temporary.c_str());
    return false;
}

}  // namespace

MoveOutcome move_download(const fs::path& work_file, const fs::path& target) {
    if (::rename(work_file.c_str(), target.c_str()) == 0) return MoveOutcome::Renamed;
    return copy_over(work_file, target) ? MoveOutcome::Copied : MoveOutcome::Failed;
}

}  // namespace downloads
