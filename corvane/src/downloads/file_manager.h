#pragma once

// Showing a file selected in its folder, through the desktop's file manager
// (org.freedesktop.FileManager1 on the session bus).

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>

namespace downloads {

// A seam: tests record what would have been shown.
class FileManager {
public:
    virtual ~FileManager() = default;
    // Returns at once; failures are not reported. The activation token (may be
    // empty) lets the file manager's window come forward.
    virtual void show_file(const std::filesystem::path& path, const QString& activation_token) = 0;
};

// ShowItems with the file's URI, without waiting, starting the file manager
// when it is not running. When the call fails (no file manager), the file's
// folder is opened with `open_folder` instead (the desktop's handler by
// default). Lives on the main thread.
class DesktopFileManager final : public QObject, public FileManager {
    Q_OBJECT

public:
    explicit DesktopFileManager(QDBusConnection bus, std::function<void(const QUrl&)> open_folder = {},
                                QObject* parent = nullptr);
    void show_file(const std::filesystem::path& path, const QString& activation_token) override;

private:
    QDBusConnection bus_;
    std::function<void(const QUrl&)> open_folder_;
};

// Shows the file in its folder (the name the rest of the program uses).
void reveal_in_folder(FileManager& file_manager, const std::filesystem::path& path,
                      const QString& activation_token = {});

}  // namespace downloads
