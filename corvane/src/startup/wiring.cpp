#include "startup/wiring.h"

#include <QDBusConnection>

#include "config/identity.h"
#include "downloads/download_service.h"
#include "downloads/download_state.h"
#include "downloads/file_manager.h"
#include "framework/core/application.h"
#include "framework/core/deep_links.h"
#include "framework/core/single_instance.h"
#include "framework/core/web_window.h"
#include "shell/routing.h"
#include "startup/setup.h"
#include "signin/default_app_offer.h"
#include "shell/window_handlers.h"

namespace startup {

Wiring::Wiring(framework::Application& app, attach::Held& held, shell::Forced& forced, QUrl home, QString version_text,
               MailboxOperations operations)
    : app_(app),
      held_(held),
      forced_(forced),
      navigation_(shell::build_navigation_context(home)),
      version_text_(std::move(version_text)),
      operations_(app, held, std::move(operations)),
      notifier_(std::make_unique<shell::DesktopNotifier>(QDBusConnection::sessionBus(), config::identifier())),
      file_manager_(std::make_unique<downloads::DesktopFileManager>(QDBusConnection::sessionBus())),
      downloads_(std::make_unique<downloads::DownloadService>(
          downloads::Surroundings{app, app.state().get<downloads::Downloads>(), *notifier_, *file_manager_,
                                  [this] { return operations_.target_mail_window(); }})) {}

Wiring::~Wiring() = default;

std::vector<MailCommand> Wiring::commands() {
    std::vector<MailCommand> all{
        {QStringLiteral("mail_unread"), false, shell::unread_command(app_)},
        {QStringLiteral("mail_notify"), false, shell::notify_command(*notifier_, operations_)},
        {QStringLiteral("mail_memory"), true, shell::memory_command()},
        {QStringLiteral("mail_take_files"), false, shell::take_files_command(held_)},
        {QStringLiteral("mail_read_file"), false, shell::read_file_command(held_)},
    };
    for (auto& command : downloads_->commands())
        all.push_back({command.name, command.runs_as_task, std::move(command.body)});
    return all;
}

framework::WindowHandlers Wiring::window_handlers(const QString& label) {
    framework::WindowHandlers handlers = shell::mailbox_window_handlers(app_, navigation_, forced_, opener_, label);
    handlers.download = downloads_->handler();
    return handlers;
}

void Wiring::decorate(framework::WebWindow& window) {
    shell::install_mailbox_menu(window, operations_, version_text_);
}

void Wiring::app_setup(const shell::LaunchFiles& launch_files) {
    // The update thread goes first, then the default-app offer.
    SetupInputs inputs{launch_files, {update_thread_}};
    inputs.background_work.push_back(signin::default_app_offer_work());
    startup::app_setup(app_, operations_, std::move(inputs));
}

void Wiring::on_second_instance(const framework::SecondLaunch& launch) {
    const bool announced = app_.deep_links().link_of(launch.arguments).has_value();
    shell::on_second_instance(operations_, launch, announced ? shell::LinkRouted::Already : shell::LinkRouted::NotYet);
}

}  // namespace startup
