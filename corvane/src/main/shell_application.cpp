/*
 * Fills the application's state registry, then hands incoming commands to a dispatcher and further
 * launches to the mailbox windows. First start and second launch take the same path,
 * open_mailbox_window.
 */
#include "shell_application.h"

#include "attach/held.h"
#include "later_records.h"
#include "mail/navigation_policy.h"

namespace shell {

namespace {

// The registry and the returned pointer share one LaunchMailto, so the constructor can pass on the
// very record that was registered.
std::shared_ptr<LaunchMailto> register_records(framework::Application& app, const LaunchValues& launch) {
  framework::StateRegistry& state = app.state();
  auto launch_mailto = std::make_shared<LaunchMailto>(launch.mailto);
  state.manage(std::make_shared<Home>(Home{launch.home}));
  state.manage(launch_mailto);
  state.manage(std::make_shared<mail::Forced>());
  state.manage(std::make_shared<downloads::Downloads>());
  state.manage(std::make_shared<viewer::Emails>());
  state.manage(std::make_shared<attach::Held>());
  state.manage(std::make_shared<signin::SignIn>());
  return launch_mailto;
}

}  // namespace

// Members initialise in the order the class declares them: launch_ has to come before
// register_records reads it, and launch_mailto_ before it is dereferenced for mailboxes_.
ShellApplication::ShellApplication(framework::Application& app, LaunchValues launch,
                                   QString version_text)
    : app_(app),
      launch_(std::move(launch)),
      launch_mailto_(register_records(app, launch_)),
      mailboxes_(app, launch_.home, *launch_mailto_, std::move(version_text)) {
  install_shell_commands(dispatcher_, *this);
  // Both handlers capture this, so the object must stay at its address and outlive their use.
  app_.set_command_handler(
      [this](framework::CommandCall& call) { return dispatcher_.dispatch(call); });
  app_.on_second_instance(
      [this](const framework::SecondLaunch& launch) { on_second_instance(launch); });
}

void ShellApplication::app_setup() { mailboxes_.open_mailbox_window(); }

void ShellApplication::on_second_instance(const framework::SecondLaunch&) {
  mailboxes_.open_mailbox_window();
}

void ShellApplication::reload(const QString& window_label) {
  app_.with_window(window_label, [](framework::WebWindow& window) { window.reload(); });
}

}  // namespace shell
