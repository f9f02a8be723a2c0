#include "startup/program.h"

#include "attach/held.h"
#include "framework/core/main_thread.h"
#include "downloads/download_state.h"
#include "shell/mailbox_address.h"
#include "shell/navigation_policy.h"
#include "signin/sign_in_commands.h"
#include "viewer/emails.h"

namespace startup {

namespace {

std::shared_ptr<shell::LaunchMailto> register_records(framework::Application& app, const LaunchValues& launch) {
    framework::StateRegistry& state = app.state();
    auto launch_mailto = std::make_shared<shell::LaunchMailto>(launch.mailto);
    state.manage(std::make_shared<shell::Home>(shell::Home{launch.home}));
    state.manage(launch_mailto);
    state.manage(std::make_shared<shell::Forced>());
    state.manage(std::make_shared<downloads::Downloads>());
    state.manage(std::make_shared<viewer::Emails>());
    state.manage(std::make_shared<attach::Held>());
    state.manage(std::make_shared<signin::SignIn>());
    return launch_mailto;
}

// What the shell's rules need of the mailbox windows and the pending mailto.
MailboxOperations mailbox_operations(shell::MailboxWindows& mailboxes, shell::LaunchMailto& launch_mailto,
                                     const QUrl& home, viewer::EmailViewer& email_viewer) {
    MailboxOperations operations;
    operations.open_mailbox_window = [&mailboxes] { mailboxes.open_mailbox_window(); };
    operations.focus_mail_window = [&mailboxes](const QString& label) { mailboxes.focus_mail_window(label); };
    operations.target_mail_window = [&mailboxes]() -> std::optional<QString> {
        const framework::WebWindow* window = mailboxes.mail_windows();
        if (window == nullptr) return std::nullopt;
        return window->label();
    };
    operations.build_mail_window = [&mailboxes, home](const QString& label) -> std::optional<QString> {
        const framework::Status built = mailboxes.build_mail_window(label, shell::mailbox_address(home, std::nullopt));
        if (built) return std::nullopt;
        return built.error();
    };
    operations.replace_pending_mailto = [&launch_mailto](const QString& text) { launch_mailto.replace(text); };
    operations.offer_pending_mailto = [&launch_mailto](const QString& text) { launch_mailto.offer(text); };
    operations.open_email_viewer = [&email_viewer](const std::vector<std::filesystem::path>& files) {
        return email_viewer.open_email_viewer(files);
    };
    return operations;
}

}  // namespace

Program::Program(framework::Application& app, LaunchValues launch, QString version_text)
    : app_(app),
      launch_(std::move(launch)),
      launch_mailto_(register_records(app, launch_)),
      mailboxes_(app, launch_.home, *launch_mailto_, version_text),
      email_viewer_(app, app.state().try_get<viewer::Emails>(), std::make_shared<shell::DesktopOpener>()) {
    shell::install_shell_commands(dispatcher_, *this);
    for (viewer::ViewerCommand& command : email_viewer_.commands()) {
        dispatcher_.install(
            command.name,
            command.runs == viewer::Runs::as_task ? shell::Execution::Task : shell::Execution::Synchronous,
            std::move(command.body));
    }
    wiring_ = std::make_unique<Wiring>(app_, app_.state().get<attach::Held>(), app_.state().get<shell::Forced>(),
                                       launch_.home, version_text,
                                       mailbox_operations(mailboxes_, *launch_mailto_, launch_.home, email_viewer_));
    for (MailCommand& command : wiring_->commands()) {
        dispatcher_.install(command.name, command.runs_as_task ? shell::Execution::Task : shell::Execution::Synchronous,
                            std::move(command.body));
    }
    const auto sign_in = app_.state().try_get<signin::SignIn>();
    signin::install_sign_in_commands(sign_in, launch_.home, [this](const QString& name, framework::CommandBody body) {
        dispatcher_.install(name, shell::Execution::Synchronous, std::move(body));
    });
    signin::cancel_at_quit(sign_in);
    mailboxes_.set_handler_maker([this](const QString& label) { return wiring_->window_handlers(label); });
    app_.set_window_decorator([this](framework::WebWindow& window) { wiring_->decorate(window); });
    app_.set_command_handler([this](framework::CommandCall& call) { return dispatcher_.dispatch(call); });
    app_.on_second_instance([this](const framework::SecondLaunch& launch) { on_second_instance(launch); });
}

void Program::app_setup() {
    wiring_->app_setup(shell::LaunchFiles{launch_.email_files, launch_.attach_files});
}

void Program::set_update_thread(std::function<void()> body) {
    wiring_->set_update_thread(std::move(body));
}

void Program::on_second_instance(const framework::SecondLaunch& launch) {
    wiring_->on_second_instance(launch);
}

void Program::reload(const QString& window_label) {
    // Queued, so the command's reply reaches the page before its document goes.
    framework::post_to_main_thread([this, window_label] {
        app_.with_window(window_label, [](framework::WebWindow& window) { window.reload(); });
    });
}

}  // namespace startup
