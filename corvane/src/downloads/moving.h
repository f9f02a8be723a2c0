#pragma once

// Moving a fetched file from the work folder to the place the user picked.

#include <filesystem>

namespace downloads {

enum class MoveOutcome {
    Landed,  // the file is at the target (the work file may remain if it could not be removed)
    Failed,  // nothing at the target changed
};

// Renames the work file to the target, replacing what is there. When that
// fails (another file system), copies it to a new file beside the target and
// renames that over the target, so a failed copy never touches a file already
// there; then removes the work file. Blocks for as long as the copy takes:
// run it off the main thread.
MoveOutcome move_download(const std::filesystem::path& work_file, const std::filesystem::path& target);

}  // namespace downloads
