/*
 * Builds the mailbox windows and decides when they come to the front. Opening the mailbox either
 * focuses the existing "mail" window or builds it with the pending mailto text in its address. A
 * built window has two routes to being shown, a finished page load and a timer; for "mail" both
 * meet in one flag, so the earlier one takes the focus and the later one does nothing.
 */
#include "shell/mailbox_windows.h"

#include "shell/mail_label.h"
#include "shell/mailbox_address.h"
#include "support/page_log.h"
#include "shell/page_log_hook.h"

#include <QPointer>
#include <QTimer>

namespace shell {

MailboxWindows::MailboxWindows(framework::Application& app, QUrl home, LaunchMailto& pending_mailto,
                               QString version_text)
    : app_(app),
      home_(std::move(home)),
      pending_mailto_(pending_mailto),
      title_(QStringLiteral("Zorvik Mail ") + version_text) {}

void MailboxWindows::set_handler_maker(HandlerMaker maker) {
    handler_maker_ = std::move(maker);
}

framework::Status MailboxWindows::build_mail_window(const QString& label, const QUrl& url) {
    const bool main_window = label == main_mail_label;
    framework::WindowOptions options;
    options.label = label;
    options.url = url;
    options.title = title_;
    options.inner_size = QSize(1280, 820);
    options.minimum_inner_size = QSize(900, 600);
    options.profile = framework::ProfileChoice::Persistent;
    // What the person typed is not thrown away unasked: the page may object
    // to a close, as in a browser.
    options.closing_asks = framework::ClosingAsks::Page;
    options.init_scripts = QStringList{page_log_hook_script()};
    // This replaces the whole set of handlers, so the page-load hook has to be set after it or it
    // would be lost.
    if (handler_maker_) options.handlers = handler_maker_(label);
    // The hook and the timer below both capture this, so the object must stay alive as long as the
    // windows it built and their timers.
    options.handlers.page_load = [this, main_window](framework::WebWindow& window, const QUrl&,
                                                     framework::PageLoadEvent event) {
        page_loaded(window, main_window, event);
    };
    auto built = app_.build_window(std::move(options));
    if (!built) return framework::fail(built.error());
    // A timer on the main thread in place of a sleeping thread: it holds only
    // the label, and does nothing once the window is gone.
    QTimer::singleShot(delayed_focus_milliseconds, &app_,
                       [this, main_window, label] { delayed_focus(main_window, label); });
    return framework::Status::success();
}

void MailboxWindows::open_mailbox_window() {
    if (app_.window(main_mail_label) != nullptr) {
        focus_mail_window(main_mail_label);
        return;
    }
    // The text is taken just when a window is about to be built; while "mail" is open the early
    // return above leaves it pending.
    const std::optional<QString> pending = pending_mailto_.take();
    const auto built = build_mail_window(main_mail_label, mailbox_address(home_, pending));
    if (!built) support::append_page_log(QStringLiteral("The mailbox window could not open: ") + built.error());
}

void MailboxWindows::focus_mail_window(const QString& label) {
    app_.with_window(label, [](framework::WebWindow& window) {
        window.unminimize();
        window.show_window();
        window.set_focus();
    });
}

// A focused mailbox window ends the search at once. The first one seen is merely remembered,
// because "mail" goes before it: with "mail-2" and "mail-3" open, neither focused and no "mail",
// the one listed first is returned.
framework::WebWindow* MailboxWindows::mail_windows() const {
    framework::WebWindow* first = nullptr;
    for (framework::WebWindow* window : app_.windows()) {
        if (!is_mail_label(window->label())) continue;
        if (window->has_focus()) return window;
        if (first == nullptr) first = window;
    }
    if (framework::WebWindow* main = app_.window(main_mail_label)) return main;
    return first;
}

void MailboxWindows::first_focus() {
    // test_and_set returns the earlier value, so one caller sees false and goes on, whichever of
    // page load and timer comes first.
    if (!first_focus_done_.test_and_set()) focus_mail_window(main_mail_label);
}

void MailboxWindows::page_loaded(framework::WebWindow& window, bool main_window, framework::PageLoadEvent event) {
    if (event != framework::PageLoadEvent::Finished) return;
    if (main_window) {
        first_focus();
    } else {
        // No flag guards this branch: a further window is shown again after each finished load,
        // but is not given the focus.
        window.show_window();
    }
}

void MailboxWindows::delayed_focus(bool main_window, const QString& label) {
    if (main_window) {
        first_focus();
    } else if (framework::WebWindow* window = app_.window(label)) {
        window->show_window();
    }
}

}  // namespace shell
