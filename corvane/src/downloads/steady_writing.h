#pragma once

// Writing a file that the person asked for, in pieces that reach its folder as
// they go: a slow folder (a USB stick, a network folder) takes each piece in
// turn, rather than all of them at the end, so that the writing shows its
// progress for as long as it makes any (see framework/core/unfinished_files.h).

#include "framework/core/unfinished_files.h"

#include <sys/types.h>

#include <cstddef>

namespace downloads {

// The size of a piece: read, copied or written at once.
inline constexpr std::size_t writing_piece = std::size_t{64} << 10;

class SteadyWriting {
public:
    // `file` is open for writing at its start; `unfinished` hears the progress.
    SteadyWriting(int file, framework::UnfinishedFile& unfinished) : file_(file), unfinished_(unfinished) {}

    // `count` more bytes were written at the end: they start on their way to
    // the folder, and the writing waits while more than a little is on its
    // way.
    void wrote(std::size_t count);
    // Waits, piece by piece, until everything written is in the folder, then
    // for the folder to keep it (fsync); false, with errno, when it fails.
    bool settle();
    // Whether the process ends before the file is finished: the writing then
    // stops before its next call, also after a call that was interrupted.
    bool abandoned() const { return unfinished_.abandoned(); }

private:
    void wait_up_to(off_t end);

    int file_;
    framework::UnfinishedFile& unfinished_;
    off_t written_ = 0;  // the bytes written
    off_t settled_ = 0;  // the bytes waited for
};

}  // namespace downloads
