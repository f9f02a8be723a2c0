#pragma once

// File names for downloads and saved attachments: a suggested name reduced to
// a bare file name, and the first free name for it in a folder.

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

#include "framework/core/result.h"

namespace downloads {

class Downloads;

// The final component of the suggested name: split at every "/" and "\", a
// leading drive ("C:") dropped, trailing separators and "." components
// ignored; "download" when nothing is left or the component is "..". No other
// character is changed, except NUL (which would cut the name short on this
// system), which becomes "_".
QString safe_file_name(const QString& suggested);

// The name as a path component (UTF-8).
std::filesystem::path file_name_path(const QString& name);

// True when something is on disk at `path` or at "<path>.download" (the
// engine's file while it writes): links count, also those pointing nowhere.
bool name_is_taken(const std::filesystem::path& path);

// The first free path for safe_file_name(name) in `folder`: the name itself,
// else "<stem> (k)<extension>" for k = 1 … 999 (the extension is the last
// "." and what follows, unless that "." starts the name). A path is free when
// name_is_taken says no and `reserved` (when given) does not claim it. None
// when all 1,000 are taken. Only a snapshot: see Downloads::reserve_name and
// create_unique_file.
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

// "<system message> (os error <code>)" for an errno value.
QString os_error_text(int code);

}  // namespace downloads
