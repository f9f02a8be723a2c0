#include "framework/core/web_window.h"

#include "framework/core/application.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#include <QWebEngineHistory>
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
    if (view_) view_->setUrl(url);
}

void WebWindow::reload() {
    if (view_) view_->reload();
}

void WebWindow::evaluate_script(const QString& script) {
    if (auto* current = page()) current->runJavaScript(script);
}

QUrl WebWindow::committed_url() const {
    const auto* current = page();
    if (current == nullptr) return {};
    const QWebEngineHistoryItem item = current->history()->currentItem();
    return item.isValid() ? item.url() : QUrl();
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
    properties.insert(QStringLiteral("count"), QVariant::fromValue<qint64>(count.value_or(0)));
    properties.insert(QStringLiteral("count-visible"), count.has_value());
    signal << desktop_entry << properties;
    bus.send(signal);
}

}  // namespace framework
