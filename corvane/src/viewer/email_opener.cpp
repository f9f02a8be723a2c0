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

std::optional<message::OpenedEmail> read_email_file(const std::filesystem::path& path, std::uint64_t limit) {
    const std::string file_name = file_name_text(path);
    const attach::RegularFileRead read = attach::read_regular_file(path, limit);
    if (read) return read_email_or_fallback_in_module(view_of(*read), file_name);
    switch (read.error()) {
        case attach::FileReadFailure::too_large:
            return fallback_email(file_name);
        case attach::FileReadFailure::unreadable:
            break;
    }
    return std::nullopt;
}

QString viewer_title(std::string_view subject, std::string_view file_name) {
    const std::string_view trimmed = message::trim_white_space(subject);
    if (trimmed.empty()) return from_utf8(file_name);
    return support::truncate_chars(from_utf8(trimmed), title_characters);
}

bool open_email_viewer(const std::vector<std::filesystem::path>& paths, Emails& emails,
                       const BuildViewerWindow& build_window, std::atomic<std::uint32_t>& counter) {
    bool opened = false;
    for (const std::filesystem::path& path : paths) {
        std::optional<message::OpenedEmail> email = read_email_file(path);
        if (!email) continue;
        const QString title = viewer_title(email->view.subject, file_name_text(path));
        const std::string label = take_email_label(counter);
        emails.store(label, std::move(*email));
        if (build_window(QString::fromStdString(label), title)) opened = true;
    }
    return opened;
}

}  // namespace viewer
