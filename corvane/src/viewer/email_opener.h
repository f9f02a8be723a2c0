#pragma once
// The viewer opener: reads each e-mail file, stores its message under a new
// viewer label and has a window built for it. Windows and the worker that
// reads a message come through seams, so the opener's rules are tested without
// them.

#include "message/email_view.h"
#include "viewer/emails.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace viewer {

// The largest file the opener reads: 256 MiB. A larger regular file is not
// read and opens the fallback entry.
inline constexpr std::uint64_t max_email_file_bytes = 268'435'456;

// A viewer window's title: the subject trimmed of white space, cut to 120
// characters and "…"; the file name, unchanged, when the subject is blank.
QString viewer_title(std::string_view subject, std::string_view file_name);

// What the opener asks of the windows: build the viewer window with this label
// and a first title (the file name); true when it was built.
using BuildViewerWindow = std::function<bool(const QString& label, const QString& title)>;
// The label's message is read: its window takes the message's title (nothing
// when the window is gone). Called on the thread that read the message.
using TitleViewerWindow = std::function<void(const QString& label, const QString& title)>;
// Runs the reading of one message: on a worker thread in the program (its page
// loads meanwhile), at once in tests.
using RunReading = std::function<void(std::function<void()> reading)>;

// Opens one viewer window per readable file, in order. Each file's bytes are
// read here, without ever blocking on the file: one that cannot be read at all
// (missing, a folder, a FIFO, a device) takes no label and gets no window.
// A message is what its reader made of the bytes, or the fallback entry when
// no reader could make one or the file is larger than max_email_file_bytes.
// Each readable file takes the next label from `counter`, which the store
// expects; its message is made from the bytes (`reading`) while its window is
// built and its page loads; then the window takes the message's title and the
// message is stored under the label, unless the window was closed meanwhile.
// A window that fails to build keeps its message stored. True when at least
// one window was built.
bool open_email_viewer(const std::vector<std::filesystem::path>& paths, std::shared_ptr<Emails> emails,
                       const BuildViewerWindow& build_window, const TitleViewerWindow& title_window,
                       const RunReading& reading, std::atomic<std::uint32_t>& counter = NEXT_EMAIL_ID);

}  // namespace viewer
