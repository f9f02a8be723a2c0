/*
 * Carries out window requests from attempt threads and commands by posting them to the main
 * thread, where the window is looked up when the task runs. A window that is gone by then drops
 * the request without a report. The callers get no result back.
 */
#include "signin/sign_in_windows.h"

#include "framework/core/application.h"
#include "framework/core/main_thread.h"

#include <QPointer>
#include <QWebEnginePage>

#include <functional>

namespace signin {

namespace {

// Runs the task on the main thread with the window "mail", when the
// application and that window still exist then.
void with_mail_window(std::function<void(framework::WebWindow&)> task) {
    framework::post_to_main_thread([task = std::move(task)] {
        framework::Application* app = framework::Application::instance();
        if (app == nullptr) return;
        if (framework::WebWindow* window = app->window(mail_window_label)) task(*window);
    });
}

}  // namespace

void ProgramWindows::navigate_mail_window(const QUrl& url) {
    with_mail_window([url](framework::WebWindow& window) { window.navigate(url); });
}

void ProgramWindows::show_status(const QString& script) {
    with_mail_window([script](framework::WebWindow& window) {
        QWebEnginePage* page = window.page();
        if (page == nullptr) return;
        if (!page->isLoading()) {
            page->runJavaScript(script);
            return;
        }
        // The waiting page may still be on its way: tell the page that arrives.
        auto connection = std::make_shared<QMetaObject::Connection>();
        QPointer<QWebEnginePage> loading(page);
        *connection = QObject::connect(page, &QWebEnginePage::loadFinished, page, [loading, script, connection] {
            // Runs once: later loads of the page would otherwise repeat the script. The connection
            // is held through a shared pointer because its handle exists only after connect() has
            // returned, when the handler is already made.
            QObject::disconnect(*connection);
            if (loading) loading->runJavaScript(script);
        });
    });
}

void ProgramWindows::hand_over(const QString& script) {
    with_mail_window([script](framework::WebWindow& window) {
        QWebEnginePage* page = window.page();
        if (page == nullptr) return;
        QPointer<framework::WebWindow> target(&window);
        page->runJavaScript(script, [target](const QVariant& posted) {
            // The answer arrives later, so the window may be gone. A script that posted nothing
            // answers false and leaves the window as it is, neither shown nor focused.
            if (!target || !posted.toBool()) return;
            target->show_window();
            target->unminimize();
            target->set_focus();
        });
    });
}

}  // namespace signin
