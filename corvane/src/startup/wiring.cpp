#include "startup/wiring.h"

#include <QDBusConnection>
#include <QObject>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <iterator>

#include "config/identity.h"
#include "downloads/download_service.h"
#include "downloads/download_state.h"
#include "downloads/file_manager.h"
#include "framework/core/application.h"
#include "framework/core/deep_links.h"
#include "framework/core/single_instance.h"
#include "framework/core/unfinished_files.h"
#include "framework/core/web_window.h"
#include "shell/commands.h"
#include "shell/routing.h"
#include "startup/setup.h"
#include "shell/window_handlers.h"

namespace startup {

namespace {

// The desktop notifier, made on the main thread when the first notification
// is shown: subscribing to the notification service's signals takes round
// trips on the session bus that the first window need not wait for. The
// subscriptions are in place before the first notification goes out, so no
// click is missed.
class NotifierOnFirstUse final : public shell::Notifier {
public:
    void show(const shell::Notification& notification, shell::ClickAction on_click) override {
        if (QThread::currentThread() == context_.thread()) {
            notifier().show(notification, std::move(on_click));
            return;
        }
        // Posted to an object of ours: a notification that arrives while the
        // program ends is dropped with it.
        QMetaObject::invokeMethod(
            &context_,
            [this, notification, on_click = std::move(on_click)]() mutable {
                notifier().show(notification, std::move(on_click));
            },
            Qt::QueuedConnection);
    }

private:
    shell::Notifier& notifier() {
        if (!notifier_)
            notifier_ = std::make_unique<shell::DesktopNotifier>(QDBusConnection::sessionBus(), config::identifier());
        return *notifier_;
    }

    QObject context_;
    std::unique_ptr<shell::DesktopNotifier> notifier_;
};

}  // namespace

Wiring::Wiring(framework::Application& app, shell::Operations& operations, shell::Forced& forced, QUrl home,
               QString version_text)
    : app_(app),
      operations_(operations),
      forced_(forced),
      navigation_(shell::build_navigation_context(home)),
      version_text_(std::move(version_text)),
      notifier_(std::make_unique<NotifierOnFirstUse>()),
      file_manager_(std::make_unique<downloads::DesktopFileManager>(QDBusConnection::sessionBus())),
      downloads_(std::make_unique<downloads::DownloadService>(downloads::Surroundings{
          app, app.state().get<downloads::Downloads>(), *notifier_, *file_manager_, operations})) {}

Wiring::~Wiring() {
    wind_down();
}

void Wiring::wind_down() {
    if (wound_down_) return;
    wound_down_ = true;
    downloads_->wind_down();
    // The files the person asked for (asked downloads being moved, saved
    // attachments) are written whole, unless the process must end before
    // they are: then they are given up, and their writers hold what they
    // use themselves.
    framework::wait_for_file_writers();
    // The commands' tasks run on the global pool and reach the shared state:
    // they end before it goes.
    QThreadPool::globalInstance()->waitForDone();
    offer_.wind_down();
    for (std::thread& thread : background_threads_) thread.join();
    background_threads_.clear();
}

shell::CommandTable Wiring::commands() {
    shell::CommandTable rows = shell::window_commands(operations_);
    std::ranges::move(shell::mail_commands(app_, *notifier_, operations_), std::back_inserter(rows));
    std::ranges::move(downloads_->commands(), std::back_inserter(rows));
    return rows;
}

framework::WindowHandlers Wiring::window_handlers(const QString& label) {
    framework::WindowHandlers handlers = shell::mailbox_window_handlers(app_, navigation_, forced_, opener_, label);
    handlers.download = downloads_->handler(downloads::DialogOwner::MailboxWindow);
    return handlers;
}

std::function<bool(framework::WebWindow*, framework::DownloadEvent&)> Wiring::viewer_download_handler() {
    return downloads_->handler(downloads::DialogOwner::DownloadingWindow);
}

void Wiring::decorate(framework::WebWindow& window) {
    shell::install_mailbox_menu(app_, window, operations_, version_text_);
}

void Wiring::app_setup(const shell::LaunchFiles& launch_files) {
    // The update thread goes first, then the default-app offer.
    SetupInputs inputs{launch_files, {update_thread_}};
    inputs.background_work.push_back(offer_.work());
    background_threads_ = startup::app_setup(app_, operations_, std::move(inputs));
}

void Wiring::on_second_instance(const framework::SecondLaunch& launch) {
    const bool announced = app_.deep_links().link_of(launch.arguments).has_value();
    shell::on_second_instance(operations_, launch, announced ? shell::LinkRouted::Already : shell::LinkRouted::NotYet);
}

}  // namespace startup
