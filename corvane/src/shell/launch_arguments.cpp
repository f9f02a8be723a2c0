#include "shell/launch_arguments.h"

#include <string_view>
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

bool starts_with_ascii_folded(const QByteArray& bytes, std::string_view prefix) {
    if (bytes.size() < static_cast<qsizetype>(prefix.size())) return false;
    for (std::size_t index = 0; index < prefix.size(); ++index) {
        char character = bytes.at(static_cast<qsizetype>(index));
        if (character >= 'A' && character <= 'Z') character = static_cast<char>(character + 32);
        if (character != prefix[index]) return false;
    }
    return true;
}

fs::path to_path(const QByteArray& bytes) {
    return fs::path(bytes.toStdString());
}

// A URL's text with every byte outside ASCII percent-encoded: the same URL as
// its UTF-8 text where the bytes are UTF-8, and a URL that keeps bytes that
// are not ("file:///tmp/caf\xE9.txt" is "file:///tmp/caf%E9.txt").
QString url_text_of(const QByteArray& argument) {
    static constexpr char hex[] = "0123456789ABCDEF";
    QString text;
    text.reserve(argument.size());
    for (const char byte : argument) {
        const auto value = static_cast<unsigned char>(byte);
        if (value < 0x80) {
            text.append(QLatin1Char(byte));
        } else {
            text.append(u'%');
            text.append(QLatin1Char(hex[value >> 4]));
            text.append(QLatin1Char(hex[value & 0x0F]));
        }
    }
    return text;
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

QString argument_text(const QByteArray& argument) {
    return QString::fromLocal8Bit(argument);
}

bool starts_with_mailto(const QByteArray& argument) {
    return starts_with_ascii_folded(argument, "mailto:");
}

std::optional<QString> launch_mailto(const QByteArrayList& arguments) {
    for (const QByteArray& argument : arguments) {
        if (starts_with_mailto(argument)) return argument_text(argument);
    }
    return std::nullopt;
}

std::optional<fs::path> argument_path(const QByteArray& argument, const fs::path& working_directory) {
    if (argument.isEmpty() || argument.startsWith('-')) return std::nullopt;
    if (starts_with_mailto(argument)) return std::nullopt;
    if (starts_with_ascii_folded(argument, "file:")) {
        const auto url = framework::url::parse(url_text_of(argument));
        if (!url) return std::nullopt;
        const auto path = framework::url::file_url_to_path(*url);
        if (!path) return std::nullopt;
        return to_path(*path);
    }
    const fs::path path = absolute_against(to_path(argument), working_directory);
    // The system reads a file name up to its first NUL byte: a path holding one
    // (only a handed-over launch can carry it) names no file.
    if (path.native().find('\0') != std::string::npos) return std::nullopt;
    // Linux file names may hold a colon: an existing file wins over a URL.
    if (path_exists(path)) return path;
    if (framework::url::parse(argument_text(argument))) return std::nullopt;
    return path;
}

bool is_regular_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

LaunchFiles launch_files(const QByteArrayList& arguments, const fs::path& working_directory) {
    LaunchFiles files;
    for (const QByteArray& argument : arguments) {
        const auto path = argument_path(argument, working_directory);
        if (path && is_email_file(*path)) files.email_files.push_back(*path);
    }
    for (const QByteArray& argument : arguments) {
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
        const auto bytes = framework::url::file_url_to_path(link);
        if (!bytes) continue;
        const fs::path path = to_path(*bytes);
        if (is_email_file(path)) {
            files.email_files.push_back(path);
        } else if (shell::is_regular_file(path)) {
            files.attach_files.push_back(path);
        }
    }
    return files;
}

}  // namespace shell
