#pragma once

// The download folder setting ("downloads.json" in the per-user configuration
// folder) and the folders downloads go to. The setting is read from its file
// at every use and never cached.

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <optional>

#include "framework/core/result.h"
#include "framework/core/user_folders.h"

namespace downloads {

// "downloads.json" in the configuration folder; none without that folder.
std::optional<std::filesystem::path> settings_path(const framework::ResolvedFolders& folders);

// The download folder that the settings file names, when it is a JSON object
// whose "folder" is a string naming an existing directory (links followed;
// the path is answered as written). None for everything else: no file, not
// UTF-8, not one JSON value, null, a number, a missing folder, a file...
std::optional<std::filesystem::path> load_settings(const framework::ResolvedFolders& folders);

// The settings file's bytes for a folder, or for none: compact JSON without a
// line end, e.g. {"folder":"/home/ann/Mail files"} or {"folder":null}.
QByteArray settings_bytes(const std::optional<std::filesystem::path>& folder);

// Writes the settings file whole: to a new file beside it, renamed over the
// old one, so the file is never left half written. Fails with "no settings
// folder" without a configuration folder, and with the system's text
// ("<message> (os error N)") when the folder cannot be created, the file may
// not be written (also one marked read-only) or the write fails.
framework::Status save_settings(const framework::ResolvedFolders& folders,
                                const std::optional<std::filesystem::path>& folder);

// "Downloads" in $HOME (also when HOME is empty: then the relative path
// "Downloads"), else in $USERPROFILE, else the relative "Downloads". Nothing
// is tested or created.
std::filesystem::path default_download_folder();

// Where downloads that ask for their place wait: the shell's work folder.
std::filesystem::path work_folder(const framework::ResolvedFolders& folders);

// The work folder, created for this user only (0700) when it is missing. None
// when it cannot be used: a fallback in the shared temporary folder that is
// not this user's private folder, or a work folder that is not one.
std::optional<std::filesystem::path> prepare_work_folder(const framework::ResolvedFolders& folders);

// A path as text, invalid UTF-8 replaced by U+FFFD.
QString path_text(const std::filesystem::path& path);

}  // namespace downloads
