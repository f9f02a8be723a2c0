#pragma once

// The download work folder: where downloads that ask for their place wait
// until the user has chosen it. The set-up step deletes it at every start.

#include <QString>
#include <filesystem>
#include <optional>

namespace shell {

// "downloading" in the per-user cache folder; without one, "downloading" in a
// per-user folder "zorvik-mail-<uid>" of the temporary folder.
std::filesystem::path download_work_folder(const std::optional<QString>& cache_folder);

// True when `folder` is a directory (not a link) owned by this user and closed
// to everyone else (mode 0700 or narrower): only then is it ours to use or
// empty. A shared temporary folder could otherwise hold a folder, or a link,
// that someone else placed there.
bool is_private_folder(const std::filesystem::path& folder);

// Deletes the work folder with everything in it. Inside the temporary folder
// it first checks that the per-user parent is private; otherwise it leaves
// everything alone. Failures are ignored.
void remove_download_work_folder(const std::optional<QString>& cache_folder);

}  // namespace shell
