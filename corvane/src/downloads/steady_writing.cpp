#include "downloads/steady_writing.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace downloads {

namespace {

using Clock = std::chrono::steady_clock;

// The smallest piece, and the piece waited for at a time: a folder that takes
// less than this in a few seconds counts as not answering.
constexpr std::size_t smallest_piece = std::size_t{64} << 10;

// A call that took less grows the next one, a call that took more shrinks it.
constexpr auto quick_call = std::chrono::milliseconds(10);
constexpr auto slow_call = std::chrono::milliseconds(250);

// What one call sends on its way to the folder, at least and at most.
constexpr off_t smallest_send = off_t{256} << 10;
constexpr off_t largest_send = off_t{64} << 20;

template <typename Size>
Size adapted(Size size, Clock::duration took, Size smallest, Size largest) {
    if (took < quick_call) return std::min(size * 2, largest);
    if (took > slow_call) return std::max(size / 2, smallest);
    return size;
}

// A folder held in memory (tmpfs) has no device to wait for: it takes large
// pieces at once, and nothing written there is on its way anywhere.
constexpr std::size_t piece_in_memory = std::size_t{64} << 20;
bool held_in_memory(int file) {
    struct statfs status {};
    if (::fstatfs(file, &status) != 0) return false;
    return status.f_type == TMPFS_MAGIC || status.f_type == RAMFS_MAGIC;
}

bool given_up() {
    errno = ECANCELED;
    return false;
}

}  // namespace

SteadyWriting::SteadyWriting(int file, framework::UnfinishedFile& unfinished)
    : file_(file),
      unfinished_(unfinished),
      in_memory_(held_in_memory(file)),
      piece_(in_memory_ ? piece_in_memory : smallest_piece) {}

std::size_t SteadyWriting::piece() {
    call_started_ = Clock::now();
    return piece_;
}

void SteadyWriting::wrote(std::size_t count) {
    written_ += static_cast<off_t>(count);
    if (!in_memory_) piece_ = adapted(piece_, Clock::now() - call_started_, smallest_piece, largest_piece);
    unfinished_.progressed();
}

bool SteadyWriting::settle() {
    if (!in_memory_) {
        // The whole file on its way, in growing parts while the folder takes
        // them at once (a fast disk gets it in a few large writes), smaller
        // again once a part waits for the device's queue to drain, so that
        // no call waits long without progress.
        off_t part = smallest_send;
        for (off_t sent = 0; sent < written_;) {
            if (abandoned()) return given_up();
            const off_t count = std::min(part, written_ - sent);
            const auto started = Clock::now();
            ::sync_file_range(file_, sent, count, SYNC_FILE_RANGE_WRITE);
            part = adapted(part, Clock::now() - started, smallest_send, largest_send);
            sent += count;
            unfinished_.progressed();
        }
        // Then waited for in order, each piece that reaches the folder a step
        // of progress. A piece that the file system left for later while it
        // was busy (FUSE) goes on its way here.
        for (off_t settled = 0; settled < written_; settled += static_cast<off_t>(smallest_piece)) {
            if (abandoned()) return given_up();
            ::sync_file_range(file_, settled, static_cast<off_t>(smallest_piece),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            unfinished_.progressed();
        }
    }
    if (abandoned()) return given_up();
    return ::fsync(file_) == 0;
}

}  // namespace downloads
