#include "wiring.h"

#include <QDBusConnection>

#include "config/identity.h"
#include "downloads/download_service.h"
#include "downloads/download_state.h"
#include "downloads/file_manager.h"
#include "framework/core/application.h"
#include "framework/core/deep_links.h"
#include "framework/core/single_instance.h"
#include "framework/core/web_window.h"
#include "routing.h"
#include "setup.h"
#include "signin/default_app_offer.h"
#include "window_handlers.h"

namespace mail {

ShellWiring::ShellWiring(framework::Application& app, attach::Held& held, Forced& forced, QUrl home,
                         QString version_text, MailboxOperations operations)
    : app_(app),
      held_(held),
      forced_(forced),
      navigation_(build_navigation_context(home)),
      version_text_(std::move(version_text)),
      shell_(app, held, std::move(operations)),
      notifier_(std::make_unique<DesktopNotifier>(QDBusConnection::sessionBus(), config::identifier())),
      file_manager_(std::make_unique<downloads::DesktopFileManager>(QDBusConnection::sessionBus())),
      downloads_(std::make_unique<downloads::DownloadService>(
          downloads::Surroundings{app, app.state().get<downloads::Downloads>(), *notifier_, *file_manager_,
                                  [this] { return shell_.target_mail_window(); }})) {}

ShellWiring::~ShellWiring() = default;

std::vector<MailCommand> ShellWiring::commands() {
    std::vector<MailCommand> all{
        {QStringLiteral("mail_unread"), false, unread_command(app_)},
        {QStringLiteral("mail_notify"), false, notify_command(*notifier_, shell_)},
        {QStringLiteral("mail_memory"), true, memory_command()},
        {QStringLiteral("mail_take_files"), false, take_files_command(held_)},
        {QStringLiteral("mail_read_file"), false, read_file_command(held_)},
    };
    for (auto& command : downloads_->commands())
        all.push_back({command.name, command.runs_as_task, std::move(command.body)});
    return all;
}

framework::WindowHandlers ShellWiring::window_handlers(const QString& label) {
    framework::WindowHandlers handlers = mailbox_window_handlers(app_, navigation_, forced_, opener_, label);
    handlers.download = downloads_->handler();
    return handlers;
}

void ShellWiring::decorate(framework::WebWindow& window) {
    install_mailbox_menu(window, shell_, version_text_);
}

void ShellWiring::app_setup(const LaunchFiles& launch_files) {
    // The update thread goes first, then the default-app offer.
    SetupInputs inputs{launch_files, {update_thread_}};
    inputs.background_work.push_back(signin::default_app_offer_work());
    mail::app_setup(app_, shell_, std::move(inputs));
}

void ShellWiring::on_second_instance(const framework::SecondLaunch& launch) {
    const bool announced = app_.deep_links().link_of(launch.arguments).has_value();
    mail::on_second_instance(shell_, launch, announced ? LinkRouted::Already : LinkRouted::NotYet);
}

}  // namespace mail
