/*
 * Appends time-stamped lines to a log file in the user's data folder. A line passes from
 * write_page_line, which shortens it, through append_page_log, which finds the file and takes the
 * time, to append_page_log_to, which does the file work. The path is worked out from the
 * environment on each call, and without a usable HOME the line is dropped.
 */
#include "support/page_log.h"

#include "support/truncate_chars.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace support {

namespace {

std::optional<std::filesystem::path> environment_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;  // XDG: relative values are ignored
    return path;
}

}  // namespace

std::optional<std::filesystem::path> user_data_home() {
    // Nothing is written for a user without a home folder, even when a data
    // folder is named.
    const auto home = environment_path("HOME");
    if (!home) return std::nullopt;
    const auto data = environment_path("XDG_DATA_HOME");
    return data ? *data : *home / ".local" / "share";
}

std::optional<std::filesystem::path> page_log_file() {
    const auto base = user_data_home();
    if (!base) return std::nullopt;
    return *base / "Zorvik Mail" / "page.log";
}

void append_page_log_to(const std::filesystem::path& file, const QString& line,
                        std::chrono::system_clock::time_point now) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    // On an error, such as a file that does not exist yet, file_size returns the largest
    // std::uintmax_t; unchecked, that would count as over the limit.
    const auto size = std::filesystem::file_size(file, ignored);
    if (size != static_cast<std::uintmax_t>(-1) && size > page_log_size_limit) {
        std::filesystem::remove(file, ignored);
    }

    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    QString text = line;
    text.replace(QLatin1String("\r"), QLatin1String(" | "));
    text.replace(QLatin1String("\n"), QLatin1String(" | "));
    std::string entry = std::to_string(seconds < 0 ? 0 : seconds);
    entry += ' ';
    entry += text.toStdString();
    entry += '\n';

    // O_APPEND puts each write at the file's current end, and mode 0600 applies just when the file
    // is created.
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) return;
    std::size_t written = 0;
    while (written < entry.size()) {
        // write may take part of the entry, so the loop goes on from the first unwritten byte.
        const ssize_t result = ::write(descriptor, entry.data() + written, entry.size() - written);
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) break;
        written += static_cast<std::size_t>(result);
    }
    ::close(descriptor);
}

void append_page_log(const QString& line) {
    if (const auto file = page_log_file()) {
        append_page_log_to(*file, line, std::chrono::system_clock::now());
    }
}

void write_page_line(const QString& line) {
    // The cut comes before line breaks are replaced, so a line of 4000 line feeds is written as
    // 12000 characters.
    append_page_log(truncate_chars(line, page_log_line_limit));
}

}  // namespace support
