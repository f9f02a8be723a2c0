/*
 * Carries out the shell's requests either on the framework's application or through the callbacks
 * given at construction. Window lookup, events and reloads go to the application, while mailbox
 * windows, the pending mailto: text and the viewer go to the callbacks. A callback may be left
 * empty; the request then does nothing or returns a value that says so. Requests that may raise a
 * window first pass on the activation token.
 */
#include "startup/framework_operations.h"

#include <QGuiApplication>

#include "framework/core/application.h"
#include "framework/core/events.h"
#include "framework/core/web_window.h"
#include "support/page_log.h"

namespace startup {

FrameworkOperations::FrameworkOperations(framework::Application& app, attach::Held& held, MailboxOperations operations)
    : app_(app), held_(held), operations_(std::move(operations)) {}

bool FrameworkOperations::has_window(const QString& label) {
    return app_.window(label) != nullptr;
}

QStringList FrameworkOperations::window_labels() {
    QStringList labels;
    for (const framework::WebWindow* window : app_.windows()) labels << window->label();
    return labels;
}

void FrameworkOperations::open_mailbox_window(const QString& activation_token) {
    // The token has to be in place before the callback runs, because the activation it may cause
    // is the one that uses the token up.
    use_activation_token(activation_token);
    if (operations_.open_mailbox_window) operations_.open_mailbox_window();
}

void FrameworkOperations::focus_window(const QString& label, const QString& activation_token) {
    use_activation_token(activation_token);
    if (operations_.focus_mail_window) operations_.focus_mail_window(label);
}

std::optional<QString> FrameworkOperations::target_mail_window() {
    // Without a callback the answer is the same as when no window qualifies: no label.
    return operations_.target_mail_window ? operations_.target_mail_window() : std::nullopt;
}

std::optional<QString> FrameworkOperations::build_mail_window(const QString& label) {
    // A returned text means failure and an empty optional means success, so a missing callback
    // must produce a text here.
    if (!operations_.build_mail_window) return QStringLiteral("no mailbox windows");
    return operations_.build_mail_window(label);
}

void FrameworkOperations::emit_to(const QString& label, const QString& event, const QByteArray& payload) {
    app_.events().emit_to(label, event, payload);
}

void FrameworkOperations::emit_to_all(const QString& event, const QByteArray& payload) {
    app_.events().emit_all(event, payload);
}

void FrameworkOperations::reload(const QString& label) {
    app_.with_window(label, [](framework::WebWindow& window) { window.reload(); });
}

void FrameworkOperations::set_pending_mailto(const QString& text) {
    if (operations_.replace_pending_mailto) operations_.replace_pending_mailto(text);
}

void FrameworkOperations::offer_pending_mailto(const QString& text) {
    if (operations_.offer_pending_mailto) operations_.offer_pending_mailto(text);
}

attach::Held& FrameworkOperations::held() {
    return held_;
}

bool FrameworkOperations::open_email_viewer(const std::vector<std::filesystem::path>& files) {
    // Short-circuits to false without a callback, which tells the caller that no viewer window
    // opened.
    return operations_.open_email_viewer && operations_.open_email_viewer(files);
}

void FrameworkOperations::append_page_log(const QString& line) {
    support::append_page_log(line);
}

void use_activation_token(const QString& activation_token) {
    if (activation_token.isEmpty()) return;
    // Qt's Wayland window activation (xdg-activation) takes the token from the
    // environment at the next activation. X11 has no public way to hand Qt a
    // startup id after start; there the window manager judges the request.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        // Replaces a token set earlier, so the latest one counts.
        qputenv("XDG_ACTIVATION_TOKEN", activation_token.toUtf8());
    }
}

}  // namespace startup
