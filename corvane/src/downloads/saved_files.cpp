/*
 * Describes a saved file as JSON for the page and decides which files may be shown in their
 * folder. The decision works on canonical paths: a regular file passes when it lies inside the
 * default download folder or Downloads knows it as saved.
 */
#include "downloads/saved_files.h"

#include <sys/stat.h>

#include <algorithm>

#include "downloads/download_state.h"
#include "framework/text/json_text.h"
#include "downloads/settings.h"

namespace downloads {

namespace fs = std::filesystem;

QByteArray SavedFileInfo::to_json() const {
    return "{\"folder\":" + framework::json_string(folder) + ",\"name\":" + framework::json_string(name) +
           ",\"path\":" + framework::json_string(path) + "}";
}

SavedFileInfo saved_file_info(const fs::path& path) {
    return SavedFileInfo{path_text(path.parent_path()), path_text(path.filename()), path_text(path)};
}

namespace {

bool names_regular_file(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// True when `folder`'s components are a leading part of `path`'s, and the
// path is longer.
bool strictly_inside(const fs::path& path, const fs::path& folder) {
    auto folder_end = folder.end();
    // A canonical folder has no trailing separator; be safe all the same.
    if (folder.has_filename() == false && folder != folder.root_path()) --folder_end;
    // For the folder /home/ann/Downloads, the path /home/ann/Downloads/a.pdf stops at "a.pdf" and
    // passes, while /home/ann/Downloads2/a.pdf differs before the folder's end. The folder itself
    // leaves no component over and fails.
    const auto [in_folder, in_path] = std::mismatch(folder.begin(), folder_end, path.begin(), path.end());
    return in_folder == folder_end && in_path != path.end();
}

}  // namespace

std::optional<fs::path> revealable_path(const Downloads& downloads, const fs::path& path) {
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    if (error || !names_regular_file(canonical)) return std::nullopt;
    // A download folder that cannot be resolved only skips the inside test; the saved files are
    // still asked below.
    const fs::path folder = fs::canonical(default_download_folder(), error);
    if (!error && strictly_inside(canonical, folder)) return canonical;
    if (downloads.was_saved(canonical)) return canonical;
    return std::nullopt;
}

}  // namespace downloads
