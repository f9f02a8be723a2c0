#pragma once

// The mailbox windows: building, opening and finding them.

#include "framework/core/application.h"
#include "shell/state_records.h"

#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>

namespace shell {

inline const QString main_mail_label = QStringLiteral("mail");

// Building, opening and finding the mailbox windows: "mail" and the further
// "mail-<n>" windows, each showing the mail server's web application with the
// page-log hook. Main thread only, except where a member says otherwise.
class MailboxWindows {
public:
    // The handlers of other modules (navigation, new windows, downloads) for a
    // window being built; the page-load hook is added by MailboxWindows.
    using HandlerMaker = std::function<framework::WindowHandlers(const QString& label)>;

    MailboxWindows(framework::Application& app, QUrl home, LaunchMailto& pending_mailto, QString version_text);

    void set_handler_maker(HandlerMaker maker);

    // Builds one mailbox window with that label on `url`. "Zorvik Mail
    // <version>", 1280 x 820, at least 900 x 600; the saved geometry of "mail"
    // applies over this. Three seconds later "mail" is brought forward once per
    // process (unless a page load did it first) and other windows are shown.
    framework::Status build_mail_window(const QString& label, const QUrl& url);

    // Brings "mail" forward, or builds it on the mailbox address with the
    // pending mailto: text (taken even when the build fails). A failure goes
    // to the page log.
    void open_mailbox_window();

    // Un-minimises, shows and focuses the window, when it exists. Any thread.
    void focus_mail_window(const QString& label);

    // The mailbox window an action aims at: the focused one, else "mail", else
    // the first mailbox window; null when none is open.
    framework::WebWindow* mail_windows() const;

private:
    void page_loaded(framework::WebWindow& window, bool main_window, framework::PageLoadEvent event);
    void delayed_focus(bool main_window, const QString& label);
    void first_focus();

    framework::Application& app_;
    QUrl home_;
    LaunchMailto& pending_mailto_;
    QString title_;
    HandlerMaker handler_maker_;
    // Set by whichever acts first for "mail": its first finished page load or
    // its delayed bring-forward. Never reset.
    std::atomic_flag first_focus_done_ = ATOMIC_FLAG_INIT;
};

// Delay of the bring-forward after a mailbox window is built.
inline constexpr int delayed_focus_milliseconds = 3000;

}  // namespace shell
