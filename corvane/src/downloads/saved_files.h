#pragma once

// Describing a saved file, and which files the program may show in their
// folder.

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <optional>

namespace downloads {

class Downloads;

// A saved file as the page hears of it; each piece as text (U+FFFD for what
// is not UTF-8), empty when the path has no such piece.
struct SavedFileInfo {
    QString folder;  // the path without its final component
    QString name;    // the final component
    QString path;    // the whole path

    // {"folder":…,"name":…,"path":…}: compact JSON, keys in this order.
    QByteArray to_json() const;
};

SavedFileInfo saved_file_info(const std::filesystem::path& path);

// The canonical path of `path` when the program may show it: a regular file
// (after every link is resolved) that lies strictly inside the default
// download folder (compared whole component by component, both canonical),
// or one saved during this run. None for everything else: a folder, a path
// that does not exist or cannot be resolved, a file elsewhere.
std::optional<std::filesystem::path> revealable_path(const Downloads& downloads, const std::filesystem::path& path);

}  // namespace downloads
