#pragma once

// The downloads of the program's windows and the download commands: where each
// download goes, what happens when it ends (error pages dropped, files in the
// download folder announced, fetched files placed through the save dialog,
// "zorvik://download-failed" for a download that cannot be placed), and
// mail_download_folder, mail_ask_each_download,
// mail_choose_download_folder and mail_reveal. One per process, made on the
// main thread by the wiring and kept until the event loop has ended.

#include "shell/command_table.h"

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace framework {
class Application;
class WebWindow;
struct DownloadEvent;
}  // namespace framework

namespace shell {
class Notifier;
class Operations;
}  // namespace shell

namespace downloads {

class Downloads;
class FileManager;

inline const QString downloaded_event = QStringLiteral("zorvik://downloaded");
inline const QString download_failed_event = QStringLiteral("zorvik://download-failed");

// What the feature needs of the program around it. The references outlive
// the service.
struct Surroundings {
    framework::Application& app;
    Downloads& downloads;
    shell::Notifier& notifier;
    FileManager& file_manager;
    // The mailbox window to address (its target_mail_window) and the events
    // to the pages.
    shell::Operations& operations;
};

// The notification's texts for a saved file: "Downloaded <name>" and
// "In <folder name>. Click to show it." ("your downloads" for a file without
// a named folder).
QString download_notification_title(const std::filesystem::path& path);
QString download_notification_body(const std::filesystem::path& path);

// The window that the "Save download" dialog of a download belongs to.
enum class DialogOwner {
    MailboxWindow,      // the mailbox window to address (a mailbox window's downloads)
    DownloadingWindow,  // the window the download came from, while it is open (a viewer window's)
};

class DownloadService {
public:
    explicit DownloadService(Surroundings surroundings);
    ~DownloadService();

    // The download hook of a window (main thread). A download that cannot be
    // placed (no free name, a folder that cannot be made or written, a name
    // the file system refuses) is refused before anything is written, and the
    // pages hear "zorvik://download-failed" with its name. It holds the
    // service weakly: a hook called after the service went does nothing.
    std::function<bool(framework::WebWindow* window, framework::DownloadEvent& event)> handler(DialogOwner owner);

    // Quitting, once the event loop has ended (main thread): new downloads are
    // refused, the downloads in flight are cancelled through the framework
    // with their partial files removed and their names released, and no page
    // hears of them. The moves of asked downloads under way (the user's
    // bytes) are file writers: the quit waits for them
    // (framework::wait_for_file_writers).
    void wind_down();

    // The rows of the four commands.
    shell::CommandTable commands();

    // A file that reached its place: recorded as saved, announced to the pages
    // with "zorvik://downloaded" when a mailbox window is open, and by a silent
    // notification that shows the file when clicked, unless that window has
    // the focus. Main thread.
    void finish_download(const std::filesystem::path& path);

    // A fetched file in the work folder: asks for its place with the save
    // dialog (over the window `owner_label`, or the mailbox window to address
    // when it is empty) and moves it there on a file writer thread,
    // then finishes it, or sends "zorvik://download-failed" with the name.
    // Main thread; returns at once.
    void finish_asked_download(const QString& name, const std::filesystem::path& work_file,
                               const QString& owner_label = {});

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace downloads
