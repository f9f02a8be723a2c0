#pragma once
// Files that are being written because a person asked for them (a download
// placed where they chose, an attachment they saved), while the writing
// takes its time. A quit waits for them; the process's end at the end of the
// display waits for them too, for as long as their writing makes progress
// (see display_end.h). A process that must end before a file is finished
// leaves nothing of it: what the file's writer registered (its hidden partial
// file, an empty file that holds its name) is removed, where the folder still
// answers.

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
    // gives up, and a call that it finds interrupted (EINTR) is not tried
    // again.
    bool abandoned() const;
    // The last step that finishes the file (its rename into place), taken so
    // that the end of the process either removes what was registered before
    // it or leaves the finished file alone; what was registered is forgotten
    // either way. Returns what the step returns.
    bool finish(const std::function<bool()>& last_step);
};

// When a file's writing last made progress (steady clock; the epoch while
// none was ever written). Any thread.
std::chrono::steady_clock::time_point last_file_progress();

// The process ends before the files are finished: from now on no file is
// finished, what their writers wait for is interrupted (a write into a folder
// that takes no more bytes, where the folder lets it be interrupted), so that
// they give up, and what the writers registered is removed (a folder that no
// longer answers is left as it is, and so is what waits for it). Any thread;
// returns at once.
void give_up_unfinished_files();

}  // namespace framework
