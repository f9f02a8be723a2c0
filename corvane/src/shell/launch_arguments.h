#pragma once

// What the program does with the arguments it was launched with, and with
// those that a second launch hands over: e-mail files for the viewer, other
// existing files to hold for attaching, and the mailto: link for the mailbox.

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>
#include <QUrl>
#include <filesystem>
#include <optional>
#include <vector>

namespace shell {

// True when the path's file name has the extension "eml" or "msg", compared
// without regard to ASCII case. A name that is only ".eml" has no extension.
bool is_email_file(const std::filesystem::path& path);

// Launch arguments are the bytes the program was given: a file name need not
// be valid UTF-8 (an old archive's Latin-1 "caf\xE9.txt"). Paths are made from
// the bytes themselves; text only where text is meant (a URL, a mailto: link).

// The text of an argument: invalid sequences become U+FFFD.
QString argument_text(const QByteArray& argument);

// True when the argument's first seven bytes, ASCII letters folded to lower
// case, are "mailto:". No trimming: " mailto:x" is not such an argument.
bool starts_with_mailto(const QByteArray& argument);

// The text of the first launch argument that starts_with_mailto.
std::optional<QString> launch_mailto(const QByteArrayList& arguments);

// The path an argument names, or nothing when it names none:
//  - arguments beginning with "-" are options and name nothing, and neither
//    does a path holding a NUL byte;
//  - "file:" URLs name their local path, the percent-decoded bytes (the host
//    must be empty or "localhost"); "mailto:" arguments name nothing;
//  - an argument that names an existing file is that file even when it also
//    parses as a URL of another scheme ("notes:v2.pdf");
//  - any other text that parses as an absolute URL names nothing;
//  - everything else is a path, its bytes unchanged. Relative paths are
//    resolved against `working_directory` (the launch's own).
std::optional<std::filesystem::path> argument_path(const QByteArray& argument,
                                                   const std::filesystem::path& working_directory);

struct LaunchFiles {
    std::vector<std::filesystem::path> email_files;   // for the viewer; not checked for existence
    std::vector<std::filesystem::path> attach_files;  // existing regular files to hold
};

// Sorts launch arguments (without the program path) into e-mail files and
// files to attach, each in argument order. mailto: arguments are neither.
LaunchFiles launch_files(const QByteArrayList& arguments, const std::filesystem::path& working_directory);

// The same over links (parsed URLs): only file: URLs name files.
LaunchFiles link_files(const QList<QUrl>& links);

// True when the path names an existing regular file, links followed. Only such
// files are held for attaching.
bool is_regular_file(const std::filesystem::path& path);

}  // namespace shell
