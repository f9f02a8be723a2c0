/*
 * Turns three commands into changes of the sign-in record, window navigation and attempt threads.
 * Both sign_in_in_browser() and sign_in_again() end in browser_sign_in(), which stores the method,
 * replaces the cancel flag and starts run_attempt(). The commands resolve right after that start,
 * so an attempt's result reaches the user through the window and not through the command's answer.
 * cancel_at_quit() covers the attempt whose flag is still stored when the event loop ends.
 */
#include "signin/sign_in_commands.h"

#include "support/argument_reader.h"
#include "framework/core/command.h"
#include "framework/core/local_origin.h"
#include "framework/url/url.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace signin {

void start_detached_thread(std::function<void()> body) {
    std::thread(std::move(body)).detach();
}

SignInCommands::SignInCommands(std::shared_ptr<SignIn> state, QUrl home, std::shared_ptr<AttemptServices> services,
                               ThreadStarter start_thread)
    : state_(std::move(state)),
      home_(std::move(home)),
      services_(std::move(services)),
      start_thread_(std::move(start_thread)) {}

void SignInCommands::sign_in_in_browser(const std::optional<QString>& method) {
    // Requested before the thread starts, so the attempt's first status message is asked for after
    // this navigation and not before it.
    services_->windows.navigate_mail_window(framework::local_url(QStringLiteral("/signin.html")));
    browser_sign_in(method);
}

void SignInCommands::sign_in_again() {
    browser_sign_in(state_->method());
}

void SignInCommands::sign_in_here() {
    // Cancelled even when no login address can be made from home_; the window then stays where it
    // is.
    state_->cancel_pending();
    if (const std::optional<QUrl> login = framework::url::join(home_, u"/login"))
        services_->windows.navigate_mail_window(*login);
}

void SignInCommands::browser_sign_in(const std::optional<QString>& method) {
    const std::optional<QString> known = known_method(method);
    state_->set_method(known);
    CancelFlag flag = make_cancel_flag();
    // Stored before the thread starts, so a cancel that comes right after the start finds this
    // flag. Each attempt gets a new flag: setting the old one cannot stop the new attempt.
    state_->replace_cancel(flag);
    AttemptInputs inputs{home_, std::move(flag), known};
    try {
        // The closure owns its inputs and a share of the services and does not use this object, so
        // it may outlive it.
        start_thread_([inputs = std::move(inputs), services = services_] { run_attempt(inputs, *services); });
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
        std::fflush(stderr);
        std::abort();
    }
}

void install_sign_in_commands(const std::shared_ptr<SignInCommands>& commands, const CommandInstaller& install) {
    install(QStringLiteral("sign_in_in_browser"), [commands](framework::CommandCall& call) {
        const auto method = support::ArgumentReader(call.command, call.body).optional_text(QStringLiteral("method"));
        // Rejected before anything is touched: a running attempt goes on.
        if (!method.ok()) return call.responder.reject(method.failure);
        commands->sign_in_in_browser(*method.value);
        call.responder.resolve_json("null");
    });
    install(QStringLiteral("sign_in_again"), [commands](framework::CommandCall& call) {
        commands->sign_in_again();
        call.responder.resolve_json("null");
    });
    install(QStringLiteral("sign_in_here"), [commands](framework::CommandCall& call) {
        commands->sign_in_here();
        call.responder.resolve_json("null");
    });
}

void install_sign_in_commands(std::shared_ptr<SignIn> state, const QUrl& home, const CommandInstaller& install) {
    // Kept for the life of the process: attempt threads that nobody joins may
    // still use them while the program ends.
    static auto* const opener = new XdgBrowserOpener();
    static auto* const windows = new ProgramWindows();
    auto services =
        std::make_shared<AttemptServices>(AttemptServices{.opener = *opener, .windows = *windows, .wait = {}});
    install_sign_in_commands(std::make_shared<SignInCommands>(std::move(state), home, std::move(services)), install);
}

void cancel_at_quit(std::shared_ptr<SignIn> state) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return;
    QObject::connect(application, &QCoreApplication::aboutToQuit, application,
                     [state = std::move(state)] { state->cancel_pending(); });
}

}  // namespace signin
