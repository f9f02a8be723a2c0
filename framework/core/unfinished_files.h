#pragma once
// Files that are being written because a person asked for them (a download
// placed where they chose, an attachment they saved), while the writing
// takes its time. Each is written on a thread of its own (start_file_writer),
// and a quit waits for those threads; the process's end at the end of the
// display waits for them too, for as long as their writing makes progress
// (see display_end.h). A process that must end before a file is finished
// leaves nothing of it: what the file's writer registered (its hidden partial
// file, an empty file that holds its name) is removed, where the folder still
// answers, and the quit no longer waits for the writers.

#include <chrono>
#include <filesystem>
#include <functional>

namespace framework {

class UnfinishedFile {
public:
    // On the thread that writes the file. Registers nothing yet; counts as
    // progress.
    UnfinishedFile();
    // Forgets what was registered (its writer removes what a failure left).
    ~UnfinishedFile();

    UnfinishedFile(const UnfinishedFile&) = delete;
    UnfinishedFile& operator=(const UnfinishedFile&) = delete;

    // A path to remove should the process end before the file is finished.
    void add(const std::filesystem::path& path);
    // Some of the file was written.
    void progressed();
    // Whether the process ends before the file is finished: its writer then
    // stops at its next step, and a call that it finds interrupted (EINTR) is
    // not tried again.
    bool abandoned() const;
    // The last step that finishes the file (its rename into place), taken so
    // that the end of the process either removes what was registered before
    // it or leaves the finished file alone; what was registered is forgotten
    // either way. Returns what the step returns.
    bool finish(const std::function<bool()>& last_step);
};

// Runs `write`, the writing of a file that a person asked for, on a thread of
// its own. What `write` holds is its own: once the files are given up, the
// quit no longer waits for it, and it may still wait for its folder while
// the rest of the program ends. Any thread.
void start_file_writer(std::function<void()> write);

// Waits until every writer started has ended, or until the files are given
// up and what their writers registered is removed, or, where a folder that
// does not answer holds that removal, a moment after they were given up (a
// writer still waiting then for its folder is left to the end of the
// process). Any thread but a writer's.
void wait_for_file_writers();

// When a file's writing last made progress (steady clock; the epoch while
// none was ever written). Any thread.
std::chrono::steady_clock::time_point last_file_progress();

// The process ends before the files are finished: from now on no file is
// finished, what their writers wait for is interrupted (a write into a folder
// that takes no more bytes, where the folder lets it be interrupted), so that
// they give up and let go of their files, and what they registered is removed
// (a folder that no longer answers is left as it is, and so is what waits for
// it). Any thread; returns at once.
void give_up_unfinished_files();

}  // namespace framework
