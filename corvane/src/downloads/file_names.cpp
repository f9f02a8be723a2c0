#include "downloads/file_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>
#include <cstring>

#include "downloads/download_state.h"

namespace downloads {

namespace fs = std::filesystem;

namespace {

constexpr int last_variant = 999;

bool exists_without_following(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// "<stem> (k)<extension>".
fs::path numbered(const QString& name, int k) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    return file_name_path(QStringLiteral("%1 (%2)%3").arg(stem).arg(k).arg(extension));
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
    return last;
}

fs::path file_name_path(const QString& name) {
    return fs::path(QFile::encodeName(name).toStdString());
}

bool name_is_taken(const fs::path& path) {
    fs::path engine_file = path;
    engine_file += ".download";
    return exists_without_following(path) || exists_without_following(engine_file);
}

std::optional<fs::path> unique_download_name(const fs::path& folder, const QString& name,
                                             const std::function<bool(const fs::path&)>& reserved) {
    const QString safe = safe_file_name(name);
    const auto is_free = [&reserved](const fs::path& candidate) {
        return !name_is_taken(candidate) && !(reserved && reserved(candidate));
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
    // A name that another program takes between the look and the creation is
    // passed over; the number of rounds is bounded by the names there are.
    for (int round = 0; round <= last_variant + 1; ++round) {
        const auto free = downloads.reserve_name(folder, name);
        if (!free) break;
        const int descriptor = ::open(free->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        const int error = errno;
        downloads.release_name(*free);
        if (descriptor >= 0) {
            ::close(descriptor);
            return *free;
        }
        if (error != EEXIST) return framework::fail(os_error_text(error));
    }
    return framework::fail(QStringLiteral("There is no free name for %1 in that folder.").arg(safe_file_name(name)));
}

QString os_error_text(int code) {
    return QStringLiteral("%1 (os error %2)").arg(QString::fromLocal8Bit(std::strerror(code))).arg(code);
}

}  // namespace downloads
