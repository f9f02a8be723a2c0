#pragma once

// The program on the framework's application: the launch values,
// the mailbox windows, the commands and the wiring of every module.

#include "shell/command_dispatcher.h"
#include "framework/core/application.h"
#include "startup/framework_operations.h"
#include "startup/wiring.h"
#include "shell/mailbox_windows.h"
#include "shell/state_records.h"
#include "viewer/viewer_windows.h"

#include <QString>
#include <QUrl>

#include <filesystem>
#include <optional>
#include <vector>

namespace startup {

// What start-up takes from the environment and the command line before the
// application is built.
struct LaunchValues {
    QUrl home;                      // the mail server's address
    std::optional<QString> mailto;  // the launch's mailto: argument, unchanged
    std::vector<std::filesystem::path> email_files;
    std::vector<std::filesystem::path> attach_files;
};

// The program on top of the window framework: registers the shared records,
// fills the command dispatcher with every module's rows, installs the mailbox
// windows, and runs the set-up step. One per process, made on the main thread
// after the framework's application and kept until the event loop has ended.
class Program final {
public:
    Program(framework::Application& app, LaunchValues launch, QString version_text);

    framework::Application& app() { return app_; }
    shell::CommandDispatcher& dispatcher() { return dispatcher_; }
    shell::MailboxWindows& mailboxes() { return mailboxes_; }

    // The set-up step, run once when the event loop has started: opens the
    // mailbox window.
    void app_setup();
    // The body of the update thread, which the set-up step starts.
    void set_update_thread(std::function<void()> body);

    // Quitting, once the event loop has ended: the work in flight ends while
    // what it touches is still there (see Wiring::wind_down). Stop the update
    // service first, so that its thread can be joined.
    void wind_down();

    // A later launch handed over by the single-instance facility.
    void on_second_instance(const framework::SecondLaunch& launch);

private:
    framework::Application& app_;
    LaunchValues launch_;
    std::shared_ptr<shell::LaunchMailto> launch_mailto_;
    shell::CommandDispatcher dispatcher_;
    shell::MailboxWindows mailboxes_;
    viewer::EmailViewer email_viewer_;
    // What the shell's rules and commands act through.
    FrameworkOperations operations_;
    // The shell's rules: commands, window handlers and menu, set-up step and
    // second launches.
    std::unique_ptr<Wiring> wiring_;
};

}  // namespace startup
