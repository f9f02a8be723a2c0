#pragma once

// The shell's operations over the window framework, the mailbox windows, the
// pending mailto: text and the viewer.

#include <QString>
#include <QUrl>

#include "shell/operations.h"

namespace framework {
class Application;
}

namespace shell {
class LaunchMailto;
class MailboxWindows;
}  // namespace shell

namespace viewer {
class EmailViewer;
}

namespace startup {

// One per process, made on the main thread by the program after the objects it
// works on, which outlive it.
class FrameworkOperations final : public shell::Operations {
public:
    FrameworkOperations(framework::Application& app, shell::MailboxWindows& mailboxes,
                        shell::LaunchMailto& pending_mailto, viewer::EmailViewer& email_viewer, attach::Held& held,
                        QUrl home);

    bool has_window(const QString& label) override;
    QStringList window_labels() override;
    void open_mailbox_window(const QString& activation_token) override;
    void focus_window(const QString& label, const QString& activation_token) override;
    std::optional<QString> target_mail_window() override;
    common::Status<QString> build_mail_window(const QString& label) override;
    void emit_to(const QString& label, const QString& event, const QByteArray& payload) override;
    void emit_to_all(const QString& event, const QByteArray& payload) override;
    void reload(const QString& label) override;
    void set_pending_mailto(const QString& text) override;
    void offer_pending_mailto(const QString& text) override;
    attach::Held& held() override;
    bool open_email_viewer(const std::vector<std::filesystem::path>& files) override;
    void append_page_log(const QString& line) override;

private:
    framework::Application& app_;
    shell::MailboxWindows& mailboxes_;
    shell::LaunchMailto& pending_mailto_;
    viewer::EmailViewer& email_viewer_;
    attach::Held& held_;
    QUrl home_;
};

// Hands the desktop's activation token (from a notification click or a
// second launch) to the windowing system, so that the next window activation
// is allowed to raise the window (Wayland). An empty token changes nothing.
// Main thread.
void use_activation_token(const QString& activation_token);

}  // namespace startup
