/*
 * Builds the program's parts on the framework's application and connects them. The shared records
 * are registered first, then the windows and operations that use them are made, and last the
 * wiring, whose commands join those of the viewer and the sign-in in one dispatcher. From then on
 * the application's callbacks lead back here and on to the dispatcher or the wiring.
 */
#include "startup/program.h"

#include "startup/startup_phases.h"
#include "attach/held.h"
#include "downloads/download_state.h"
#include "shell/navigation_policy.h"
#include "signin/sign_in_commands.h"
#include "viewer/emails.h"

namespace startup {

namespace {

std::shared_ptr<shell::LaunchMailto> register_records(framework::Application& app, const LaunchValues& launch) {
    framework::StateRegistry& state = app.state();
    // The same object goes into the registry and back to the constructor, so both see one pending
    // mailto: text.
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

}  // namespace

// The initialisers depend on their order, which follows the members' declaration: launch_ is
// filled before it is read, and the records are registered before the viewer and the operations
// fetch theirs.
Program::Program(framework::Application& app, LaunchValues launch, QString version_text)
    : app_(app),
      launch_(std::move(launch)),
      launch_mailto_(register_records(app, launch_)),
      mailboxes_(app, launch_.home, *launch_mailto_, version_text),
      email_viewer_(app, app.state().try_get<viewer::Emails>(), std::make_shared<shell::DesktopOpener>()),
      operations_(app, mailboxes_, *launch_mailto_, email_viewer_, app.state().get<attach::Held>(), launch_.home) {
    // Made in the body, when operations_ is complete, and before the handlers below that call it.
    wiring_ =
        std::make_unique<Wiring>(app_, operations_, app_.state().get<shell::Forced>(), launch_.home, version_text);
    const auto sign_in = app_.state().try_get<signin::SignIn>();
    dispatcher_.add(wiring_->commands());
    dispatcher_.add(email_viewer_.commands());
    dispatcher_.add(signin::sign_in_commands(sign_in, launch_.home));
    signin::cancel_at_quit(sign_in);
    // This and the following callbacks capture this, so the object must neither move nor go away
    // while they can still be called.
    mailboxes_.set_handler_maker([this](const QString& label) { return wiring_->window_handlers(label); });
    email_viewer_.set_download_handler(wiring_->viewer_download_handler());
    app_.set_window_decorator([this](framework::WebWindow& window) { wiring_->decorate(window); });
    app_.set_command_handler([this](framework::CommandCall& call) { return dispatcher_.dispatch(call); });
    app_.on_second_instance([this](const framework::SecondLaunch& launch) { on_second_instance(launch); });
}

void Program::app_setup() {
    mark_phase("event loop");
    wiring_->app_setup(shell::LaunchFiles{launch_.email_files, launch_.attach_files});
    mark_phase("window");
}

void Program::set_update_thread(std::function<void()> body) {
    wiring_->set_update_thread(std::move(body));
}

void Program::wind_down() {
    wiring_->wind_down();
}

void Program::on_second_instance(const framework::SecondLaunch& launch) {
    wiring_->on_second_instance(launch);
}

}  // namespace startup
