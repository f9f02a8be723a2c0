#include "downloads/steady_writing.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace downloads {

namespace {

// How much may be on its way to the folder while the writing goes on.
constexpr off_t on_its_way = off_t{256} << 10;

}  // namespace

void SteadyWriting::wrote(std::size_t count) {
    const off_t start = written_;
    written_ += static_cast<off_t>(count);
    // A file system that does not take these hints writes as it always does.
    ::sync_file_range(file_, start, static_cast<off_t>(count), SYNC_FILE_RANGE_WRITE);
    if (written_ - settled_ > on_its_way) wait_up_to(written_ - on_its_way);
    unfinished_.progressed();
}

bool SteadyWriting::settle() {
    while (settled_ < written_) {
        wait_up_to(std::min(written_, settled_ + static_cast<off_t>(writing_piece)));
        unfinished_.progressed();
    }
    return ::fsync(file_) == 0;
}

void SteadyWriting::wait_up_to(off_t end) {
    ::sync_file_range(file_, settled_, end - settled_,
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    settled_ = end;
}

}  // namespace downloads
