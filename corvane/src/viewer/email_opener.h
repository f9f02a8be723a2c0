#pragma once
// The viewer opener: reads each e-mail file, stores its message under a new
// viewer label and has a window built for it. Windows come through a seam, so
// the opener's rules are tested without them.

#include "message/email_view.h"
#include "viewer/emails.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace viewer {

// The largest file the opener reads: 256 MiB. A larger regular file is not
// read and opens the fallback entry.
inline constexpr std::uint64_t max_email_file_bytes = 268'435'456;

// The message of one file: what its reader made, or the fallback entry when no
// reader could make a message or the file is larger than `limit`. Nothing when
// the file cannot be read at all (missing, a folder, a FIFO, a device): such a
// file gets no window. Never blocks on the file.
std::optional<message::OpenedEmail> read_email_file(const std::filesystem::path& path,
                                                    std::uint64_t limit = max_email_file_bytes);

// A viewer window's title: the subject trimmed of white space, cut to 120
// characters and "…"; the file name, unchanged, when the subject is blank.
QString viewer_title(std::string_view subject, std::string_view file_name);

// What the opener asks for each message: build the viewer window with this
// label and title; true when it was built.
using BuildViewerWindow = std::function<bool(const QString& label, const QString& title)>;

// Opens one viewer window per readable file, in order: the label is taken
// from `counter` only for a file that was read, and the message is stored
// before its window is built (an entry whose window fails to build stays).
// True when at least one window was built.
bool open_email_viewer(const std::vector<std::filesystem::path>& paths, Emails& emails,
                       const BuildViewerWindow& build_window, std::atomic<std::uint32_t>& counter = NEXT_EMAIL_ID);

}  // namespace viewer
