/*
 * Opens browser windows for e-mail files and ties each to its stored message by the window's
 * label. EmailViewer hands the free open_email_viewer three callbacks: one builds a window, one
 * retitles it later through the application's event queue, and one runs reading work on the global
 * thread pool. Each window gets handlers that pass outside addresses to the shared opener, and a
 * signal connection that drops its message from the store on closing.
 */
#include "viewer/viewer_windows.h"

#include "framework/core/application.h"
#include "framework/core/local_origin.h"
#include "viewer/email_opener.h"

#include <QPalette>
#include <QThreadPool>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace viewer {

bool viewer_navigation_guard(const QUrl& url, shell::ExternalOpener& opener) {
    const QString scheme = url.scheme();
    // QUrl gives the scheme in lower case, so this exact comparison also accepts an address
    // written as ABOUT:blank.
    if (scheme == QLatin1String(framework::local_scheme) || scheme == QLatin1String("about")) {
        return true;
    }
    shell::open_external_link(url, opener);
    return false;
}

void viewer_new_window(const QUrl& url, shell::ExternalOpener& opener) {
    shell::open_external_link(url, opener);
}

framework::WindowOptions viewer_window_options(const QString& label, const QString& title,
                                               std::shared_ptr<shell::ExternalOpener> opener,
                                               DownloadHandler download_handler) {
    framework::WindowOptions options;
    options.label = label;
    options.url = framework::local_url(QStringLiteral("/email.html"));
    options.title = title;
    options.inner_size = QSize(820, 760);
    options.minimum_inner_size = QSize(420, 360);
    options.focused = true;
    // Pictures shown on request never carry the mail service's cookies, and
    // nothing of a message is written to a profile on disk.
    options.profile = framework::ProfileChoice::Transient;
    // The handlers hold the opener by shared pointer, so it lives at least as long as they do.
    options.handlers.navigation = [opener](framework::WebWindow&, const framework::NavigationRequest& request) {
        return viewer_navigation_guard(request.url, *opener);
    };
    options.handlers.new_window = [opener](framework::WebWindow&, const QUrl& url) { viewer_new_window(url, *opener); };
    // Without it the engine would save into its own folder, unannounced.
    options.handlers.download = std::move(download_handler);
    return options;
}

EmailViewer::EmailViewer(framework::Application& app, std::shared_ptr<Emails> emails,
                         std::shared_ptr<shell::ExternalOpener> opener)
    : app_(app), emails_(std::move(emails)), opener_(std::move(opener)) {}

bool EmailViewer::open_email_viewer(const std::vector<std::filesystem::path>& paths) {
    framework::Application* app = &app_;
    const TitleViewerWindow title_window = [app](const QString& label, const QString& title) {
        // Queued to run on the application's thread, whichever thread calls. The window is looked
        // up by label only then, because it may have closed in the meantime; the title is then
        // dropped.
        QMetaObject::invokeMethod(
            app,
            [app, label, title] {
                if (framework::WebWindow* window = app->window(label)) window->setWindowTitle(title);
            },
            Qt::QueuedConnection);
    };
    // The program waits for the global pool before it ends.
    const RunReading reading = [](std::function<void()> work) {
        QThreadPool::globalInstance()->start(std::move(work));
    };
    // The qualifier is needed: inside the class the bare name would find this member instead of
    // the free function.
    return viewer::open_email_viewer(
        paths, emails_, [this](const QString& label, const QString& title) { return build_window(label, title); },
        title_window, reading);
}

bool EmailViewer::build_window(const QString& label, const QString& title) {
    // The close handler is in place before the window exists, so that no
    // destruction can pass unseen; it removes itself once it has run.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(&app_, &framework::Application::window_closed, &app_,
                                   [emails = emails_, label, connection](const QString& closed) {
                                       // The signal belongs to the application, not to one window,
                                       // so the labels of other windows are passed over.
                                       if (closed != label) return;
                                       emails->forget(label.toStdString());
                                       // Disconnecting also releases the lambda's shares of the
                                       // store and of the connection handle, which it holds
                                       // itself.
                                       QObject::disconnect(*connection);
                                   });
    const auto built = app_.build_window(viewer_window_options(label, title, opener_, download_handler_));
    if (!built) {
        // Without a window no closing would ever remove the handler, so it is taken off here.
        QObject::disconnect(*connection);
        return false;
    }
    framework::WebWindow* window = *built;
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Qt::white);
    window->setPalette(palette);
    // The page paints its own background over the widget's, so white has to be set on both.
    window->page()->setBackgroundColor(Qt::white);
    return true;
}

shell::CommandTable EmailViewer::commands() {
    return viewer_commands(app_, emails_);
}

}  // namespace viewer
