#include "viewer/email_opener.h"

#include "attach/held.h"
#include "support/truncate_chars.h"
#include "viewer/email_fallback.h"
#include "viewer/reader_module.h"

namespace viewer {

namespace {

constexpr qsizetype title_characters = 120;

message::ByteView view_of(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

QString from_utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

namespace {

// The message of a file that could be read: what its reader made of the bytes,
// or the fallback entry when it is past the limit.
message::OpenedEmail email_of(const attach::RegularFileRead& file, std::string_view file_name) {
    if (!file) return fallback_email(file_name);
    return read_email_or_fallback_in_module(view_of(*file), file_name);
}

}  // namespace

QString viewer_title(std::string_view subject, std::string_view file_name) {
    const std::string_view trimmed = message::trim_white_space(subject);
    if (trimmed.empty()) return from_utf8(file_name);
    return support::truncate_chars(from_utf8(trimmed), title_characters);
}

bool open_email_viewer(const std::vector<std::filesystem::path>& paths, std::shared_ptr<Emails> emails,
                       const BuildViewerWindow& build_window, const TitleViewerWindow& title_window,
                       const RunReading& reading, std::atomic<std::uint32_t>& counter) {
    bool opened = false;
    for (const std::filesystem::path& path : paths) {
        attach::RegularFileRead file = attach::read_regular_file(path, max_email_file_bytes);
        if (!file && file.error() == attach::FileReadFailure::unreadable) continue;
        const std::string file_name = file_name_text(path);
        const std::string label = take_email_label(counter);
        const QString window_label = QString::fromStdString(label);
        emails->expect(label);
        // The message is made while the window is built and its page loads; the
        // page's request for it waits in the store until it is there.
        reading([emails, title_window, file = std::move(file), file_name, label, window_label] {
            message::OpenedEmail email = email_of(file, file_name);
            title_window(window_label, viewer_title(email.view.subject, file_name));
            emails->store_expected(label, std::move(email));
        });
        if (build_window(window_label, from_utf8(file_name))) opened = true;
    }
    return opened;
}

}  // namespace viewer
