/*
 * Runs a web view in a main window and lets the page object before the window closes. A close
 * event that needs the page's consent is refused first; once the page agrees, that answer is
 * stored and a second close goes through. Callers that ask while a question is open share its
 * answer. The view and the bridge may be absent, and calls that need them then do nothing or
 * return an empty value.
 */
#include "framework/core/web_window.h"

#include "framework/core/application.h"
#include "framework/core/bridge.h"

#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace framework {

WebWindow::WebWindow(QString label) : label_(std::move(label)) {}

QWebEnginePage* WebWindow::page() const {
    return view_ ? view_->page() : nullptr;
}

void WebWindow::show_window() {
    show();
}

void WebWindow::unminimize() {
    // Clearing this one flag keeps a maximized or full-screen state.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
}

void WebWindow::set_focus() {
    raise();
    activateWindow();
    if (view_) view_->setFocus();
}

bool WebWindow::has_focus() const {
    return isActiveWindow();
}

void WebWindow::navigate(const QUrl& url) {
    if (!view_) return;
    // The engine names the new address as the page's at once, before it asks
    // whether the navigation may go ahead.
    if (bridge_) bridge_->program_navigation_started();
    view_->setUrl(url);
}

void WebWindow::reload() {
    if (view_) view_->reload();
}

void WebWindow::evaluate_script(const QString& script) {
    if (auto* current = page()) current->runJavaScript(script);
}

QUrl WebWindow::committed_url() const {
    return bridge_ ? bridge_->committed_url() : QUrl();
}

void WebWindow::ask_page_to_close(std::function<void(CloseAnswer)> done) {
    QWebEnginePage* current = page();
    // Without a page there is nobody to object.
    if (current == nullptr) page_closing_ = PageClosing::Agreed;
    // An earlier agreement is answered before this call returns, so callers must be ready for done
    // to run at once.
    if (page_closing_ == PageClosing::Agreed) {
        if (done) done(CloseAnswer::Close);
        return;
    }
    waiting_for_page_.push_back(std::move(done));
    // Three calls during one question ask the page once; page_answered then runs the three
    // callbacks in order.
    if (asking_) return;
    asking_ = new detail::PageCloseAsking(
        *current, page_close_answer_time, [this](CloseAnswer answer) { page_answered(answer); }, this);
}

void WebWindow::page_answered(CloseAnswer answer) {
    // The answer arrives through a callback of this very object, so it is deleted later, not while
    // its code may still be running.
    asking_->deleteLater();
    asking_ = nullptr;
    if (answer == CloseAnswer::Close) page_closing_ = PageClosing::Agreed;
    // A waiting caller may ask again, or close the window.
    const auto waiting = std::exchange(waiting_for_page_, {});
    // The member list is already empty here, so a callback that asks again starts a new question
    // and leaves this loop's list unchanged.
    for (const auto& done : waiting) {
        if (done) done(answer);
    }
}

void WebWindow::page_dialog_shown() {
    if (asking_) asking_->dialog_shown();
}

void WebWindow::page_dialog_answered(const QString& message, bool accepted) {
    if (asking_) asking_->dialog_answered(message, accepted);
}

void WebWindow::closeEvent(QCloseEvent* event) {
    if (closing_asks_ == ClosingAsks::Nothing || page_closing_ == PageClosing::Agreed) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    // The window may be gone when the answer comes, hence the QPointer. Agreement is stored before
    // the callbacks run, so this close() takes the branch above.
    ask_page_to_close([window = QPointer<WebWindow>(this)](CloseAnswer answer) {
        if (window && answer == CloseAnswer::Close) window->close();
    });
}

void WebWindow::set_badge_count(std::optional<qint64> count) {
    const auto* application = Application::instance();
    if (application == nullptr) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/"), QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    const QString desktop_entry =
        QStringLiteral("application://%1.desktop").arg(application->settings().identity.identifier);
    QVariantMap properties;
    // No count sends 0 with count-visible false, while a count of 0 is sent as visible.
    properties.insert(QStringLiteral("count"), QVariant::fromValue<qint64>(count.value_or(0)));
    properties.insert(QStringLiteral("count-visible"), count.has_value());
    signal << desktop_entry << properties;
    bus.send(signal);
}

}  // namespace framework
