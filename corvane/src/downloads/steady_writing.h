#pragma once

// Writing a file that the person asked for so that its progress shows: the
// bytes go to the file in pieces, each short enough for a slow folder (a USB
// stick, a network folder) to take in well under a second, and then reach the
// folder while the writing waits for them in order, piece by piece. A folder
// that keeps taking bytes thus keeps showing progress (see
// framework/core/unfinished_files.h), while a fast one is written as a plain
// copy writes it: large pieces into the kernel's cache, then the whole file
// sent on its way at once.

#include "framework/core/unfinished_files.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>

namespace downloads {

// The largest piece given to one call, but in a folder held in memory.
inline constexpr std::size_t largest_piece = std::size_t{1} << 20;

class SteadyWriting {
public:
    // `file` is open for writing at its start; `unfinished` hears the progress.
    SteadyWriting(int file, framework::UnfinishedFile& unfinished);

    // How many bytes the next call is to write: more while the folder takes
    // them at once, fewer once a call takes its time. The call is timed from
    // here to wrote().
    std::size_t piece();
    // The call wrote `count` more bytes at the end of the file.
    void wrote(std::size_t count);
    // Sends what was written on its way to the folder and waits for it,
    // piece by piece, then for the folder to keep it (fsync); false, with
    // errno, when that fails or the file was given up.
    bool settle();
    // Whether the process ends before the file is finished: the writing then
    // stops before its next call.
    bool abandoned() const { return unfinished_.abandoned(); }

private:
    int file_;
    framework::UnfinishedFile& unfinished_;
    bool in_memory_;
    off_t written_ = 0;
    std::size_t piece_;
    std::chrono::steady_clock::time_point call_started_;
};

}  // namespace downloads
