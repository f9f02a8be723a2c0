#pragma once

// What the program does with the arguments it was launched with, and with
// those that a second launch hands over: e-mail files for the viewer, other
// existing files to hold for attaching, and the mailto: link for the mailbox.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <filesystem>
#include <optional>
#include <vector>

namespace shell {

// True when the path's file name has the extension "eml" or "msg", compared
// without regard to ASCII case. A name that is only ".eml" has no extension.
bool is_email_file(const std::filesystem::path& path);

// True when the text's first seven characters, ASCII letters folded to lower
// case, are "mailto:". No trimming: " mailto:x" is not such an argument.
bool starts_with_mailto(const QString& argument);

// The first launch argument that starts_with_mailto, unchanged.
std::optional<QString> launch_mailto(const QStringList& arguments);

// The path an argument names, or nothing when it names none:
//  - arguments beginning with "-" are options and name nothing;
//  - "file:" URLs name their local path (the host must be empty or
//    "localhost"); "mailto:" arguments name nothing;
//  - an argument that names an existing file is that file even when it also
//    parses as a URL of another scheme ("notes:v2.pdf");
//  - any other text that parses as an absolute URL names nothing;
//  - everything else is a path. Relative paths are resolved against
//    `working_directory` (the launch's own), so every result is absolute.
std::optional<std::filesystem::path> argument_path(const QString& argument,
                                                   const std::filesystem::path& working_directory);

struct LaunchFiles {
    std::vector<std::filesystem::path> email_files;   // for the viewer; not checked for existence
    std::vector<std::filesystem::path> attach_files;  // existing regular files to hold
};

// Sorts launch arguments (without the program path) into e-mail files and
// files to attach, each in argument order. mailto: arguments are neither.
LaunchFiles launch_files(const QStringList& arguments, const std::filesystem::path& working_directory);

// The same over links (parsed URLs): only file: URLs name files.
LaunchFiles link_files(const QList<QUrl>& links);

// True when the path names an existing regular file, links followed. Only such
// files are held for attaching.
bool is_regular_file(const std::filesystem::path& path);

}  // namespace shell
