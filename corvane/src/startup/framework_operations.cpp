#include "startup/framework_operations.h"

#include <QGuiApplication>

#include "framework/core/application.h"
#include "framework/core/events.h"
#include "framework/core/main_thread.h"
#include "framework/core/web_window.h"
#include "shell/mailbox_address.h"
#include "shell/mailbox_windows.h"
#include "shell/state_records.h"
#include "support/page_log.h"
#include "viewer/viewer_windows.h"

namespace startup {

FrameworkOperations::FrameworkOperations(framework::Application& app, shell::MailboxWindows& mailboxes,
                                         shell::LaunchMailto& pending_mailto, viewer::EmailViewer& email_viewer,
                                         attach::Held& held, QUrl home)
    : app_(app),
      mailboxes_(mailboxes),
      pending_mailto_(pending_mailto),
      email_viewer_(email_viewer),
      held_(held),
      home_(std::move(home)) {}

bool FrameworkOperations::has_window(const QString& label) {
    return app_.window(label) != nullptr;
}

QStringList FrameworkOperations::window_labels() {
    QStringList labels;
    for (const framework::WebWindow* window : app_.windows()) labels << window->label();
    return labels;
}

void FrameworkOperations::open_mailbox_window(const QString& activation_token) {
    use_activation_token(activation_token);
    mailboxes_.open_mailbox_window();
}

void FrameworkOperations::focus_window(const QString& label, const QString& activation_token) {
    use_activation_token(activation_token);
    mailboxes_.focus_mail_window(label);
}

std::optional<QString> FrameworkOperations::target_mail_window() {
    const framework::WebWindow* window = mailboxes_.mail_windows();
    if (window == nullptr) return std::nullopt;
    return window->label();
}

common::Status<QString> FrameworkOperations::build_mail_window(const QString& label) {
    return mailboxes_.build_mail_window(label, shell::mailbox_address(home_, std::nullopt));
}

void FrameworkOperations::emit_to(const QString& label, const QString& event, const QByteArray& payload) {
    app_.events().emit_to(label, event, payload);
}

void FrameworkOperations::emit_to_all(const QString& event, const QByteArray& payload) {
    app_.events().emit_all(event, payload);
}

void FrameworkOperations::reload(const QString& label) {
    // Queued, so a command's reply reaches the page before its document goes.
    framework::post_to_main_thread(
        [&app = app_, label] { app.with_window(label, [](framework::WebWindow& window) { window.reload(); }); });
}

void FrameworkOperations::set_pending_mailto(const QString& text) {
    pending_mailto_.replace(text);
}

void FrameworkOperations::offer_pending_mailto(const QString& text) {
    pending_mailto_.offer(text);
}

attach::Held& FrameworkOperations::held() {
    return held_;
}

bool FrameworkOperations::open_email_viewer(const std::vector<std::filesystem::path>& files) {
    return email_viewer_.open_email_viewer(files);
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
        qputenv("XDG_ACTIVATION_TOKEN", activation_token.toUtf8());
    }
}

}  // namespace startup
