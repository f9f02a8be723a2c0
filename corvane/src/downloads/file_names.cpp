#include "downloads/file_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "downloads/download_state.h"

namespace downloads {

namespace fs = std::filesystem;

namespace {

constexpr int last_variant = 999;

bool exists_without_following(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

constexpr std::string_view engine_suffix = ".download";

// Where the extension starts: the last ".", unless it starts the name; the
// size of the name when there is none.
qsizetype extension_start(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? dot : name.size();
}

// "<stem> (k)<extension>". Put together piece by piece: a name may hold "%1".
fs::path numbered(const QString& name, int k) {
    const qsizetype dot = extension_start(name);
    return file_name_path(name.left(dot) + QStringLiteral(" (") + QString::number(k) + QLatin1Char(')') +
                          name.mid(dot));
}

// The size in UTF-8 of the character that starts at `index` (a lone surrogate
// counts as U+FFFD, three bytes, the most it can become), and how many UTF-16
// units it takes.
std::pair<std::size_t, qsizetype> character_at(const QString& text, qsizetype index) {
    const char16_t unit = text.at(index).unicode();
    if (unit < 0x80) return {1, 1};
    if (unit < 0x800) return {2, 1};
    if (QChar::isHighSurrogate(unit) && index + 1 < text.size() && text.at(index + 1).isLowSurrogate()) return {4, 2};
    return {3, 1};
}

std::size_t utf8_size(const QString& text) {
    std::size_t size = 0;
    for (qsizetype index = 0; index < text.size();) {
        const auto [bytes, units] = character_at(text, index);
        size += bytes;
        index += units;
    }
    return size;
}

// The longest start of `text` that has at most `limit` bytes in UTF-8, cut
// between characters.
QString cut_to_bytes(const QString& text, std::size_t limit) {
    std::size_t size = 0;
    qsizetype index = 0;
    while (index < text.size()) {
        const auto [bytes, units] = character_at(text, index);
        if (size + bytes > limit) break;
        size += bytes;
        index += units;
    }
    return text.left(index);
}

// True when `reserved` holds the path, its engine file, or, for an engine
// file, the path it belongs to: two downloads must never share a file on disk.
bool claimed(const std::function<bool(const fs::path&)>& reserved, const fs::path& candidate) {
    if (!reserved) return false;
    fs::path engine_file = candidate;
    engine_file += engine_suffix;
    if (reserved(candidate) || reserved(engine_file)) return true;
    const std::string& text = candidate.native();
    return text.size() > engine_suffix.size() && text.ends_with(engine_suffix) &&
           reserved(fs::path(text.substr(0, text.size() - engine_suffix.size())));
}

enum class Claim {
    KeepFile,         // the created file holds the name
    KeepReservation,  // the file is removed again; the reservation holds the name
};

// The first free name for `name` in `folder` at which a file can be created
// exclusively; a name that another program takes between the look and the
// creation is passed over. The number of rounds is bounded by the names
// there are.
framework::Result<fs::path> claim_free_name(Downloads& downloads, const fs::path& folder, const QString& name,
                                            Claim claim) {
    for (int round = 0; round <= last_variant + 1; ++round) {
        const auto free = downloads.reserve_name(folder, name);
        if (!free) break;
        const int descriptor = ::open(free->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        const int error = errno;
        if (descriptor >= 0) {
            ::close(descriptor);
            if (claim == Claim::KeepReservation) {
                ::unlink(free->c_str());
            } else {
                downloads.release_name(*free);
            }
            return *free;
        }
        downloads.release_name(*free);
        if (error != EEXIST) return framework::fail(os_error_text(error));
    }
    return framework::fail(QStringLiteral("There is no free name for %1 in that folder.").arg(safe_file_name(name)));
}

}  // namespace

QString safe_file_name(const QString& suggested) {
    QString name = suggested;
    // A drive such as "C:" in front of the name.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter() && name.at(0).unicode() < 128)
        name = name.mid(2);
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString last;
    for (const QString& component : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (component != QLatin1String(".")) last = component;
    }
    if (last.isEmpty() || last == QLatin1String("..")) return QStringLiteral("download");
    last.replace(QChar(u'\0'), QLatin1Char('_'));
    return fitting_file_name(last);
}

QString fitting_file_name(const QString& name) {
    if (utf8_size(name) <= longest_file_name_bytes) return name;
    const qsizetype dot = extension_start(name);
    const QString extension = name.mid(dot);
    const std::size_t extension_bytes = utf8_size(extension);
    // An "extension" that leaves no room for a character of the rest is none.
    if (extension_bytes + 4 > longest_file_name_bytes) return cut_to_bytes(name, longest_file_name_bytes);
    return cut_to_bytes(name.left(dot), longest_file_name_bytes - extension_bytes) + extension;
}

fs::path file_name_path(const QString& name) {
    return fs::path(QFile::encodeName(name).toStdString());
}

bool name_is_taken(const fs::path& path) {
    fs::path engine_file = path;
    engine_file += engine_suffix;
    return exists_without_following(path) || exists_without_following(engine_file);
}

std::optional<fs::path> unique_download_name(const fs::path& folder, const QString& name,
                                             const std::function<bool(const fs::path&)>& reserved) {
    const QString safe = safe_file_name(name);
    const auto is_free = [&reserved](const fs::path& candidate) {
        return !name_is_taken(candidate) && !claimed(reserved, candidate);
    };
    const fs::path first = folder / file_name_path(safe);
    if (is_free(first)) return first;
    for (int k = 1; k <= last_variant; ++k) {
        const fs::path candidate = folder / numbered(safe, k);
        if (is_free(candidate)) return candidate;
    }
    return std::nullopt;
}

framework::Result<fs::path> create_unique_file(Downloads& downloads, const fs::path& folder, const QString& name) {
    return claim_free_name(downloads, folder, name, Claim::KeepFile);
}

framework::Result<fs::path> reserve_writable_name(Downloads& downloads, const fs::path& folder, const QString& name) {
    return claim_free_name(downloads, folder, name, Claim::KeepReservation);
}

QString os_error_text(int code) {
    return QString::fromLocal8Bit(std::strerror(code)) + QStringLiteral(" (os error ") + QString::number(code) +
           QLatin1Char(')');
}

}  // namespace downloads
