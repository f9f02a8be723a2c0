#pragma once

// The page log file: where it is, its limits and writing a line to it.

#include <QString>

#include <chrono>
#include <filesystem>
#include <optional>

namespace support {

// The page log: one line per script error of a mailbox page or per failure of
// the program to open a mailbox window, in "page.log" of the per-user data
// folder. Every failure to write is silent.

inline constexpr std::uintmax_t page_log_size_limit = 1'048'576;
inline constexpr qsizetype page_log_line_limit = 4000;

// The per-user data folder that holds the folder "Zorvik Mail" ($XDG_DATA_HOME,
// by default ~/.local/share), or nothing when no home folder is known.
std::optional<std::filesystem::path> user_data_home();

// "page.log" in the folder "Zorvik Mail" of the per-user data folder, or
// nothing when no home folder is known (then nothing is written).
std::optional<std::filesystem::path> page_log_file();

// Appends "<seconds since 1970> <line>\n" to the file, with every carriage
// return and line feed of the line replaced by " | ". A file larger than
// page_log_size_limit is deleted first. `now` before 1970 writes 0.
void append_page_log_to(const std::filesystem::path& file, const QString& line,
                        std::chrono::system_clock::time_point now);

// append_page_log_to the page_log_file, at the current time.
void append_page_log(const QString& line);

// The body of the command "page_log": cut to page_log_line_limit characters
// and appended.
void write_page_line(const QString& line);

}  // namespace support
