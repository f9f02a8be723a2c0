#pragma once

// Everything of the shell's rules that start-up plugs into the program: the
// notifier (made on the main thread when the first notification is shown, so
// that start-up does not wait for its subscriptions on the session bus), the rows of the shell's and the download
// commands, the mailbox windows' handlers and menu, the download service, the set-up step and second launches, all
// acting through the shell's operations. One per process, made on the main thread, kept until the event loop has ended.

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "shell/command_table.h"
#include "shell/external_links.h"
#include "shell/launch_arguments.h"
#include "shell/navigation_policy.h"
#include "shell/notifier.h"
#include "shell/operations.h"
#include "signin/default_app_offer.h"

namespace framework {
class Application;
class WebWindow;
struct DownloadEvent;
struct SecondLaunch;
struct WindowHandlers;
}  // namespace framework

namespace downloads {
class DesktopFileManager;
class DownloadService;
}  // namespace downloads

namespace startup {

class Wiring {
public:
    Wiring(framework::Application& app, shell::Operations& operations, shell::Forced& forced, QUrl home,
           QString version_text);
    ~Wiring();

    // The rows of the shell's commands (page_log, mail_reload, passkeys_here,
    // mail_unread, mail_notify, mail_memory, mail_take_files, mail_read_file)
    // and of the download commands.
    shell::CommandTable commands();
    // The navigation, new-window and download handlers of a mailbox window.
    framework::WindowHandlers window_handlers(const QString& label);
    // The download hook of the viewer windows: their saves land like the
    // mailbox windows' downloads, the save dialog over the viewer window.
    std::function<bool(framework::WebWindow*, framework::DownloadEvent&)> viewer_download_handler();
    // The menu bar of mailbox windows (for the framework's window decorator).
    void decorate(framework::WebWindow& window);

    // The update thread's body, which the set-up step starts first.
    void set_update_thread(std::function<void()> body) { update_thread_ = std::move(body); }
    void app_setup(const shell::LaunchFiles& launch_files);
    void on_second_instance(const framework::SecondLaunch& launch);

    // Quitting, once the event loop has ended (main thread), in this order:
    // the downloads in flight are cancelled and the moves of asked downloads
    // complete; the commands' tasks (attachments being saved) finish; the
    // default-app offer's answer is written; the background threads, told to
    // stop by their owners, are joined. Once only; the destructor does it when
    // nobody did.
    void wind_down();

private:
    framework::Application& app_;
    shell::Operations& operations_;
    shell::Forced& forced_;
    shell::NavigationContext navigation_;
    QString version_text_;
    shell::DesktopOpener opener_;
    std::unique_ptr<shell::Notifier> notifier_;
    std::function<void()> update_thread_;
    std::unique_ptr<downloads::DesktopFileManager> file_manager_;
    std::unique_ptr<downloads::DownloadService> downloads_;
    signin::DefaultAppOffer offer_;
    std::vector<std::thread> background_threads_;
    bool wound_down_ = false;
};

}  // namespace startup
