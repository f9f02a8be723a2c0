/*
 * Builds the menu bar and carries out what its items ask for. build_menu_bar ties the items to two
 * callbacks: mail items pass a text id, standard items an enum value. standard_item_handler makes
 * a callback of the second kind for one window and its page, while handle_menu_event turns the ids
 * into calls on Operations. The ids are plain text repeated in both places, so a new one needs its
 * item in the bar as well as its branch in handle_menu_event, which ignores ids it does not know.
 */
#include "shell/menu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWebEnginePage>
#include <QWidget>

namespace shell {

namespace {

const QString main_label = QStringLiteral("mail");

QAction* add_item(QMenu* menu, const QString& text, const QKeySequence& shortcut, std::function<void()> on_trigger) {
    QAction* action = menu->addAction(text);
    // A standard key such as Redo may have no binding on the platform; the item then stays without
    // a shortcut.
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    // The action is also the context object, so the connection and the stored callback end with
    // it. The checked flag that the signal carries is dropped.
    QObject::connect(action, &QAction::triggered, action, [on_trigger = std::move(on_trigger)] {
        if (on_trigger) on_trigger();
    });
    return action;
}

}  // namespace

void build_menu_bar(QMenuBar& bar, const QString& version, const MenuHandlers& handlers) {
    // The outer lambda refers to the caller's handlers just while the menus are built. The inner
    // one, which the menu keeps, holds its own copy, so the caller's MenuHandlers may go away
    // afterwards. An empty handler leaves the item visible but without effect.
    const auto mail_item = [&handlers](const QString& id) {
        return [handler = handlers.mail_item, id] {
            if (handler) handler(id);
        };
    };
    const auto standard = [&handlers](StandardItem item) {
        return [handler = handlers.standard_item, item] {
            if (handler) handler(item);
        };
    };

    QMenu* file = bar.addMenu(QStringLiteral("&File"));
    add_item(file, QStringLiteral("Close Window"), QKeySequence(QStringLiteral("Ctrl+W")),
             standard(StandardItem::close_window));
    file->addSeparator();
    add_item(file, QStringLiteral("Quit"), QKeySequence(QStringLiteral("Ctrl+Q")), standard(StandardItem::quit));

    QMenu* mail = bar.addMenu(QStringLiteral("&Mail"));
    add_item(mail, QStringLiteral("New message"), QKeySequence(QStringLiteral("Ctrl+N")),
             mail_item(QStringLiteral("compose")));
    add_item(mail, QStringLiteral("Search mail"), QKeySequence(QStringLiteral("Ctrl+F")),
             mail_item(QStringLiteral("search")));
    mail->addSeparator();
    add_item(mail, QStringLiteral("Mailbox"), QKeySequence(QStringLiteral("Ctrl+0")),
             mail_item(QStringLiteral("mailbox")));
    add_item(mail, QStringLiteral("New window"), QKeySequence(QStringLiteral("Ctrl+Shift+N")),
             mail_item(QStringLiteral("new-window")));
    mail->addSeparator();
    // Added directly, not through add_item, because there is nothing to trigger.
    QAction* version_item = mail->addAction(QStringLiteral("Version ") + version);
    version_item->setEnabled(false);

    QMenu* view = bar.addMenu(QStringLiteral("&View"));
    add_item(view, QStringLiteral("Reload"), QKeySequence(QStringLiteral("Ctrl+R")),
             mail_item(QStringLiteral("reload")));

    QMenu* edit = bar.addMenu(QStringLiteral("&Edit"));
    // The standard keys follow the platform's own bindings, unlike the fixed Ctrl combinations
    // used for the mail items.
    add_item(edit, QStringLiteral("Undo"), QKeySequence::Undo, standard(StandardItem::undo));
    add_item(edit, QStringLiteral("Redo"), QKeySequence::Redo, standard(StandardItem::redo));
    edit->addSeparator();
    add_item(edit, QStringLiteral("Cut"), QKeySequence::Cut, standard(StandardItem::cut));
    add_item(edit, QStringLiteral("Copy"), QKeySequence::Copy, standard(StandardItem::copy));
    add_item(edit, QStringLiteral("Paste"), QKeySequence::Paste, standard(StandardItem::paste));
    add_item(edit, QStringLiteral("Select All"), QKeySequence::SelectAll, standard(StandardItem::select_all));

    QMenu* window = bar.addMenu(QStringLiteral("&Window"));
    add_item(window, QStringLiteral("Minimize"), QKeySequence(QStringLiteral("Ctrl+M")),
             standard(StandardItem::minimize));
    add_item(window, QStringLiteral("Full Screen"), QKeySequence::FullScreen, standard(StandardItem::full_screen));

    bar.addMenu(QStringLiteral("&Help"));

    // A menu bar added to a window that is already shown stays hidden (and its
    // accelerators with it) until it is shown itself.
    bar.setVisible(true);
}

// The result may outlive the window and the page: QPointer turns null when its object is
// destroyed, and the item then does nothing. A null page is accepted from the start and leaves the
// editing items without effect.
std::function<void(StandardItem)> standard_item_handler(QWidget& window, QWebEnginePage* page,
                                                        std::function<void()> quit) {
    return [window = QPointer<QWidget>(&window), page = QPointer<QWebEnginePage>(page),
            quit = std::move(quit)](StandardItem item) {
        const auto web_action = [&page](QWebEnginePage::WebAction action) {
            if (page) page->triggerAction(action);
        };
        switch (item) {
            case StandardItem::close_window:
                if (window) window->close();
                break;
            case StandardItem::quit:
                if (quit) quit();
                break;
            case StandardItem::undo:
                web_action(QWebEnginePage::Undo);
                break;
            case StandardItem::redo:
                web_action(QWebEnginePage::Redo);
                break;
            case StandardItem::cut:
                web_action(QWebEnginePage::Cut);
                break;
            case StandardItem::copy:
                web_action(QWebEnginePage::Copy);
                break;
            case StandardItem::paste:
                web_action(QWebEnginePage::Paste);
                break;
            case StandardItem::select_all:
                web_action(QWebEnginePage::SelectAll);
                break;
            case StandardItem::minimize:
                if (window) window->showMinimized();
                break;
            case StandardItem::full_screen:
                if (window) {
                    // The exclusive or flips the full-screen bit alone. A maximised window keeps
                    // its maximised bit while full screen and returns to that state on the second
                    // use.
                    window->setWindowState(window->windowState() ^ Qt::WindowFullScreen);
                }
                break;
        }
    };
}

QString next_mail_window_label(const QStringList& labels) {
    // Numbers freed by closed windows are used again: "mail", "mail-2" and "mail-4" give "mail-3".
    // The counter is wider than 32 bits so that it can pass the limit and end the loop; the empty
    // label then tells the caller that no number is left.
    for (quint64 number = 2; number <= 0xFFFFFFFFull; ++number) {
        QString label = QStringLiteral("mail-%1").arg(number);
        if (!labels.contains(label)) return label;
    }
    return {};
}

void handle_menu_event(Operations& app, const QString& id) {
    if (id == u"new-window") {
        // Without "mail" the request opens that window first, so "mail-2" is not created ahead of
        // it here.
        if (!app.has_window(main_label)) {
            app.open_mailbox_window({});
            return;
        }
        const QString label = next_mail_window_label(app.window_labels());
        if (label.isEmpty()) return;
        if (const common::Status<QString> built = app.build_mail_window(label); !built) {
            app.append_page_log(QStringLiteral("A new mailbox window could not open: ") + built.error());
        }
        return;
    }
    // Unknown ids must stop here, because the code below would open "mail" for them when it is
    // missing.
    if (id != u"compose" && id != u"search" && id != u"reload" && id != u"mailbox") return;

    // Read before the call below, which may create the window; asked afterwards, it could no
    // longer tell a new window from an old one.
    const bool had_main = app.has_window(main_label);
    if (!had_main || id == u"mailbox") app.open_mailbox_window({});
    const auto target = app.target_mail_window();
    // If "mail" was missing, the item ends with opening it, even when another window could be the
    // target: "compose" with just "mail-2" open opens "mail" and sends no event.
    if (!target || !had_main) return;
    if (id == u"compose") {
        // The payload is JSON text; "null" means that the event carries no data.
        app.emit_to(*target, QStringLiteral("zorvik://compose"), "null");
    } else if (id == u"search") {
        app.emit_to(*target, QStringLiteral("zorvik://search"), "null");
    } else if (id == u"reload") {
        app.reload(*target);
    }
}

}  // namespace shell
