/*
 * Picks, checks and deletes the folder for waiting downloads; deletion derives the path through
 * the same function that hands it out, so both agree for the same cache folder argument.
 */
#include "shell/work_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace shell {

namespace fs = std::filesystem;

namespace {

fs::path temporary_parent() {
    std::error_code error;
    fs::path temporary = fs::temp_directory_path(error);
    if (error) temporary = "/tmp";
    return temporary / ("zorvik-mail-" + std::to_string(::geteuid()));
}

}  // namespace

fs::path download_work_folder(const std::optional<QString>& cache_folder) {
    if (cache_folder && !cache_folder->isEmpty()) {
        return fs::path(cache_folder->toStdString()) / "downloading";
    }
    return temporary_parent() / "downloading";
}

bool is_private_folder(const fs::path& folder) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) return false;
    // Any group or other bit fails the test: 0700 leaves 0 under the mask, 0750 leaves 050.
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

void remove_download_work_folder(const std::optional<QString>& cache_folder) {
    const fs::path folder = download_work_folder(cache_folder);
    // The parent is checked because whoever controls it can replace the folder inside; a given
    // cache folder skips the check.
    if (!(cache_folder && !cache_folder->isEmpty()) && !is_private_folder(folder.parent_path())) {
        return;
    }
    std::error_code error;
    fs::remove_all(folder, error);
}

}  // namespace shell
