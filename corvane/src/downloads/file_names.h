#pragma once

// File names for downloads and saved attachments: a suggested name reduced to
// a bare file name that fits the file system, and the first free name for it
// in a folder.

#include <QString>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

#include "framework/core/result.h"

namespace downloads {

class Downloads;

// The longest name, in UTF-8 bytes, that a download or a saved file starts
// from: a name of 255 bytes with the longest numbering (" (999)") and the
// longest suffix added while the file is written (the engine's ".download";
// the hidden ".<name>.XXXXXX" of a copy or a saved attachment is one byte
// shorter) still fits the file system's 255 bytes.
inline constexpr std::size_t longest_file_name_bytes = 255 - 6 - 9;

// The name unchanged when it has at most longest_file_name_bytes in UTF-8;
// otherwise cut at a character, keeping its extension (the last "." and what
// follows, unless that "." starts the name, or the extension leaves no room
// for the rest) whole.
QString fitting_file_name(const QString& name);

// The final component of the suggested name: split at every "/" and "\", a
// leading drive ("C:") dropped, trailing separators and "." components
// ignored; "download" when nothing is left or the component is "..". A NUL
// (which would cut the name short on this system) becomes "_", and a name too
// long for the file system is shortened by fitting_file_name; no other
// character is changed.
QString safe_file_name(const QString& suggested);

// The name as a path component (UTF-8).
std::filesystem::path file_name_path(const QString& name);

// True when something is on disk at `path` or at "<path>.download" (the
// engine's file while it writes): links count, also those pointing nowhere.
bool name_is_taken(const std::filesystem::path& path);

// The first free path for safe_file_name(name) in `folder`: the name itself,
// else "<stem> (k)<extension>" for k = 1 … 999 (the extension is the last
// "." and what follows, unless that "." starts the name). A path is free when
// name_is_taken says no and `reserved` (when given) claims neither the path
// nor its engine file "<path>.download", nor, for a path that is itself such
// a file, the path it belongs to. None when all 1,000 are taken. Only a
// snapshot: see Downloads::reserve_name and create_unique_file.
std::optional<std::filesystem::path> unique_download_name(
    const std::filesystem::path& folder, const QString& name,
    const std::function<bool(const std::filesystem::path&)>& reserved = {});

// Creates an empty file, exclusively (O_EXCL, mode 0644 before the umask),
// under the first free name for `name` in `folder`, passing over the names
// that `downloads` has reserved and any name that appears meanwhile. The
// answer is the file's path, or the text of the failure ("<system message>
// (os error N)", or that no free name is left).
framework::Result<std::filesystem::path> create_unique_file(Downloads& downloads, const std::filesystem::path& folder,
                                                            const QString& name);

// Reserves, in `downloads`, the first free name for `name` in `folder` at
// which a file can be created: the file is created exclusively to be sure and
// removed again, so the folder is left as it was. The answer is the reserved
// path (released with Downloads::release_name), or the text of the failure,
// as for create_unique_file.
framework::Result<std::filesystem::path> reserve_writable_name(Downloads& downloads,
                                                               const std::filesystem::path& folder,
                                                               const QString& name);

// "<system message> (os error <code>)" for an errno value.
QString os_error_text(int code);

}  // namespace downloads
