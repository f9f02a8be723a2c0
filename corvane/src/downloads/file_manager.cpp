#include "downloads/file_manager.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>

#include "framework/core/main_thread.h"

namespace downloads {

namespace {

QUrl file_url(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path.native())));
}

}  // namespace

DesktopFileManager::DesktopFileManager(QDBusConnection bus, std::function<void(const QUrl&)> open_folder,
                                       QObject* parent)
    : QObject(parent), bus_(std::move(bus)), open_folder_(std::move(open_folder)) {
    if (!open_folder_) open_folder_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

void DesktopFileManager::show_file(const std::filesystem::path& path, const QString& activation_token) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call.setAutoStartService(true);
    call << QStringList{file_url(path).toString(QUrl::FullyEncoded)} << activation_token;
    const QUrl folder = file_url(path.parent_path());
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, folder](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        if (finished->isError()) open_folder_(folder);
    });
}

void reveal_in_folder(FileManager& file_manager, const std::filesystem::path& path, const QString& activation_token) {
    framework::run_on_main_thread(
        [&file_manager, path, activation_token] { file_manager.show_file(path, activation_token); });
}

}  // namespace downloads
