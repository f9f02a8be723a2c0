#include "shell/launch_arguments.h"

#include <system_error>

#include "framework/url/url.h"

namespace shell {

namespace fs = std::filesystem;

bool is_email_file(const fs::path& path) {
    // The last component that names something: "dir/" and "dir/." name "dir".
    std::string name;
    for (const auto& component : path) {
        const auto& text = component.native();
        if (text.empty() || text == ".") continue;
        name = text;
    }
    if (name.empty() || name == "/" || name == "..") return false;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string extension = name.substr(dot + 1);
    if (extension.size() != 3) return false;
    std::string lower;
    for (const char character : extension) {
        lower.push_back(character >= 'A' && character <= 'Z' ? static_cast<char>(character + 32) : character);
    }
    return lower == "eml" || lower == "msg";
}

namespace {

bool starts_with_ascii_folded(const QString& text, QStringView prefix) {
    if (text.size() < prefix.size()) return false;
    for (qsizetype index = 0; index < prefix.size(); ++index) {
        char16_t character = text.at(index).unicode();
        if (character >= u'A' && character <= u'Z') character = character + 32;
        if (character != prefix[index].unicode()) return false;
    }
    return true;
}

fs::path to_path(const QString& text) {
    return fs::path(text.toStdString());
}

fs::path absolute_against(const fs::path& path, const fs::path& working_directory) {
    if (path.is_absolute()) return path;
    return working_directory / path;
}

bool path_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

}  // namespace

bool starts_with_mailto(const QString& argument) {
    return starts_with_ascii_folded(argument, u"mailto:");
}

std::optional<QString> launch_mailto(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        if (starts_with_mailto(argument)) return argument;
    }
    return std::nullopt;
}

std::optional<fs::path> argument_path(const QString& argument, const fs::path& working_directory) {
    if (argument.isEmpty() || argument.startsWith(u'-')) return std::nullopt;
    if (starts_with_mailto(argument)) return std::nullopt;
    if (starts_with_ascii_folded(argument, u"file:")) {
        const auto url = framework::url::parse(argument);
        if (!url) return std::nullopt;
        const auto path = framework::url::file_url_to_path(*url);
        if (!path) return std::nullopt;
        return to_path(*path);
    }
    const fs::path path = absolute_against(to_path(argument), working_directory);
    // Linux file names may hold a colon: an existing file wins over a URL.
    if (path_exists(path)) return path;
    if (framework::url::parse(argument)) return std::nullopt;
    return path;
}

bool is_regular_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

LaunchFiles launch_files(const QStringList& arguments, const fs::path& working_directory) {
    LaunchFiles files;
    for (const QString& argument : arguments) {
        const auto path = argument_path(argument, working_directory);
        if (path && is_email_file(*path)) files.email_files.push_back(*path);
    }
    for (const QString& argument : arguments) {
        const auto path = argument_path(argument, working_directory);
        if (path && !is_email_file(*path) && shell::is_regular_file(*path)) {
            files.attach_files.push_back(*path);
        }
    }
    return files;
}

LaunchFiles link_files(const QList<QUrl>& links) {
    LaunchFiles files;
    for (const QUrl& link : links) {
        if (link.scheme() != u"file") continue;
        const auto text = framework::url::file_url_to_path(link);
        if (!text) continue;
        const fs::path path = to_path(*text);
        if (is_email_file(path)) {
            files.email_files.push_back(path);
        } else if (shell::is_regular_file(path)) {
            files.attach_files.push_back(path);
        }
    }
    return files;
}

}  // namespace shell
