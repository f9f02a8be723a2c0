#pragma once

// The application operations that the shell's rules (second launches, mailto
// links, the menu, the set-up step, notifications) act through. Start-up
// implements it over the window framework; tests record the calls.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <filesystem>
#include <optional>
#include <vector>

namespace attach {
class Held;
}

namespace shell {

class Operations {
public:
    virtual ~Operations() = default;

    virtual bool has_window(const QString& label) = 0;
    // Labels of every open window, mailbox and viewer windows alike.
    virtual QStringList window_labels() = 0;

    // Brings the window "mail" forward, or builds it (taking the pending mailto
    // text into its address). Failures go to the page log.
    virtual void open_mailbox_window(const QString& activation_token) = 0;
    // Un-minimises, shows and focuses the window with that label, when it
    // exists. The token from the desktop lets the window manager raise it.
    virtual void focus_window(const QString& label, const QString& activation_token) = 0;
    // The mailbox window an action aims at: the focused one, else "mail", else
    // any mailbox window.
    virtual std::optional<QString> target_mail_window() = 0;
    // Builds a further mailbox window on the mailbox address; the error's text
    // on failure.
    virtual std::optional<QString> build_mail_window(const QString& label) = 0;

    // Events to pages; the payload is compact JSON text.
    virtual void emit_to(const QString& label, const QString& event, const QByteArray& payload) = 0;
    virtual void emit_to_all(const QString& event, const QByteArray& payload) = 0;
    virtual void reload(const QString& label) = 0;

    // Replaces the mailto: text that waits for the window "mail" to be built.
    virtual void set_pending_mailto(const QString& text) = 0;
    // Stores the text only when nothing is pending yet.
    virtual void offer_pending_mailto(const QString& text) = 0;

    virtual attach::Held& held() = 0;
    // Opens viewer windows; true when at least one opened.
    virtual bool open_email_viewer(const std::vector<std::filesystem::path>& files) = 0;

    virtual void append_page_log(const QString& line) = 0;
};

}  // namespace shell
