/*
 * Keeps the chosen download folder in a small JSON file and prepares the folders that downloads
 * use. Loading and saving both start from settings_path, so without a configuration folder neither
 * touches the disk. Loading answers none as soon as one test fails; saving writes a new file and
 * puts it in place with a rename. The work folder is tested after its creation, and only a private
 * one is handed out.
 */
#include "downloads/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <cerrno>
#include <cstdlib>

#include "downloads/file_names.h"
#include "framework/text/json_text.h"
#include "shell/work_folder.h"

namespace downloads {

namespace fs = std::filesystem;

QString path_text(const fs::path& path) {
    return QString::fromUtf8(path.native());
}

std::optional<fs::path> settings_path(const framework::ResolvedFolders& folders) {
    // An empty folder would give the relative path "downloads.json" in the current directory, so
    // it counts as missing.
    if (!folders.config || folders.config->isEmpty()) return std::nullopt;
    return fs::path(QFile::encodeName(*folders.config).toStdString()) / "downloads.json";
}

std::optional<fs::path> load_settings(const framework::ResolvedFolders& folders) {
    const auto path = settings_path(folders);
    if (!path) return std::nullopt;
    QFile file(QString::fromStdString(path->string()));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll has no failure value of its own: without this test a broken read would pass for a
    // short or empty file.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    // Stateless makes a character cut off at the end of the file an error instead of input held
    // for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    // A byte-order mark is no JSON white space.
    if (utf8.hasError() || bytes.startsWith("\xEF\xBB\xBF")) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonValue folder = document.object().value(QStringLiteral("folder"));
    if (!folder.isString()) return std::nullopt;
    const QString folder_text = folder.toString();
    // A NUL would end the path early in the system calls, and a different folder would be tested.
    if (folder_text.isEmpty() || folder_text.contains(QChar(u'\0'))) return std::nullopt;
    const fs::path folder_path(folder_text.toUtf8().toStdString());
    std::error_code ignored;
    if (!fs::is_directory(folder_path, ignored)) return std::nullopt;
    return folder_path;
}

QByteArray settings_bytes(const std::optional<fs::path>& folder) {
    return "{\"folder\":" + (folder ? framework::json_string(path_text(*folder)) : QByteArray("null")) + "}";
}

namespace {

// A file that exists and is marked read-only, or that this user may not
// write, is refused, as the rename over it would not be.
int write_refusal(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return 0;
    // The mode bits are tested apart from access(), which lets root write even a file of mode
    // 0444.
    if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
    if (::access(path.c_str(), W_OK) != 0) return errno;
    return 0;
}

// A write may take only part: when the first call takes 60 of 100 bytes, the next starts at byte
// 60 with the remaining 40.
bool write_all(int descriptor, const QByteArray& bytes) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count =
            ::write(descriptor, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        written += count;
    }
    return true;
}

}  // namespace

framework::Status save_settings(const framework::ResolvedFolders& folders, const std::optional<fs::path>& folder) {
    const auto path = settings_path(folders);
    if (!path) return framework::fail(QStringLiteral("no settings folder"));
    std::error_code error;
    fs::create_directories(path->parent_path(), error);
    if (error) return framework::fail(os_error_text(error.value()));
    if (const int refusal = write_refusal(*path)) return framework::fail(os_error_text(refusal));

    // Made in the settings file's own folder, since a rename cannot cross file systems. mkostemp
    // fills in the XXXXXX in place, so `pattern` then holds the real name to rename or unlink.
    std::string pattern = (path->parent_path() / ".downloads.json.XXXXXX").string();
    const int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0) return framework::fail(os_error_text(errno));
    const QByteArray bytes = settings_bytes(folder);
    int failure = 0;
    // Flushed before the rename, so that the settings name does not come to stand for bytes not
    // yet on disk. EIO steps in when errno is 0, because a `failure` of 0 means success.
    if (!write_all(descriptor, bytes) || ::fsync(descriptor) != 0) failure = errno ? errno : EIO;
    if (::close(descriptor) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(pattern.c_str(), path->c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(pattern.c_str());
        return framework::fail(os_error_text(failure));
    }
    return framework::Status::success();
}

fs::path default_download_folder() {
    const char* base = std::getenv("HOME");
    if (base == nullptr) base = std::getenv("USERPROFILE");
    return fs::path(base == nullptr ? "" : base) / "Downloads";
}

fs::path work_folder(const framework::ResolvedFolders& folders) {
    return shell::download_work_folder(folders.cache);
}

std::optional<fs::path> prepare_work_folder(const framework::ResolvedFolders& folders) {
    const fs::path folder = work_folder(folders);
    const bool in_temporary_folder = !(folders.cache && !folders.cache->isEmpty());
    std::error_code ignored;
    if (in_temporary_folder) {
        // The per-user parent in the shared temporary folder: made private here,
        // or refused when someone else's (or a link) is in its place.
        ::mkdir(folder.parent_path().c_str(), 0700);
        if (!shell::is_private_folder(folder.parent_path())) return std::nullopt;
    } else {
        fs::create_directories(folder.parent_path(), ignored);
    }
    ::mkdir(folder.c_str(), 0700);
    // A folder of ours that is open to others (made by hand, or by an older
    // version) is closed; anything else in its place is refused.
    struct stat status {};
    // lstat, because chmod follows links: a link in the folder's place must not pass this test.
    if (::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid())
        ::chmod(folder.c_str(), 0700);
    // The results of mkdir and chmod go unread because this test judges what is there now, whether
    // just made or found.
    if (!shell::is_private_folder(folder)) return std::nullopt;
    return folder;
}

}  // namespace downloads
