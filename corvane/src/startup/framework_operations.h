#pragma once

// The shell's operations over the window framework. Start-up hands in what
// only it knows (the mailbox windows, the pending mailto: text, the viewer);
// the rest goes straight to the framework.

#include <QString>
#include <functional>
#include <optional>

#include "shell/operations.h"

namespace framework {
class Application;
}

namespace startup {

struct MailboxOperations {
    std::function<void()> open_mailbox_window;
    std::function<void(const QString& label)> focus_mail_window;
    std::function<std::optional<QString>()> target_mail_window;
    // The framework's build error as text on failure.
    std::function<std::optional<QString>(const QString& label)> build_mail_window;
    std::function<void(const QString& text)> replace_pending_mailto;
    std::function<void(const QString& text)> offer_pending_mailto;
    // True when at least one viewer window opened. Until the viewer lands, no
    // window opens.
    std::function<bool(const std::vector<std::filesystem::path>& files)> open_email_viewer;
};

class FrameworkOperations final : public shell::Operations {
public:
    FrameworkOperations(framework::Application& app, attach::Held& held, MailboxOperations operations);

    bool has_window(const QString& label) override;
    QStringList window_labels() override;
    void open_mailbox_window(const QString& activation_token) override;
    void focus_window(const QString& label, const QString& activation_token) override;
    std::optional<QString> target_mail_window() override;
    std::optional<QString> build_mail_window(const QString& label) override;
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
    attach::Held& held_;
    MailboxOperations operations_;
};

// Hands the desktop's activation token (from a notification click or a
// second launch) to the windowing system, so that the next window activation
// is allowed to raise the window (Wayland). An empty token changes nothing.
// Main thread.
void use_activation_token(const QString& activation_token);

}  // namespace startup
