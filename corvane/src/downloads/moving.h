#pragma once

// Moving a fetched file from the work folder to the place the user picked.

#include <filesystem>

namespace downloads {

enum class MoveOutcome {
    Renamed,  // the work file is the target now
    Copied,   // a copy is at the target; the work file is still there, for the caller to remove
    Failed,   // nothing at the target changed; the work file is still there
};

// Renames the work file to the target, replacing what is there. When that
// fails (another file system), copies it to a new file beside the target and
// renames that over the target, so a failed copy never touches a file already
// there. A copied work file stays: removing a large file takes a while, which
// the person need not wait for before the file is announced. Blocks for as
// long as the copy takes: run it off the main thread.
MoveOutcome move_download(const std::filesystem::path& work_file, const std::filesystem::path& target);

}  // namespace downloads
