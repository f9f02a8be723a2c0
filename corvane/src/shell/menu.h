#pragma once

// The menu bar of a mailbox window: File, Mail, View, Edit, Window, Help.
// Items of the mail service ("compose", "search", "reload", "mailbox",
// "new-window") go to handle_menu_event; the standard items act on the window
// and its web view.

#include <QString>
#include <functional>

#include "shell/operations.h"

class QMenuBar;
class QWidget;
class QWebEnginePage;

namespace shell {

enum class StandardItem {
    close_window,
    quit,
    undo,
    redo,
    cut,
    copy,
    paste,
    select_all,
    minimize,
    full_screen,
};

struct MenuHandlers {
    // Called with the item id of a mail item.
    std::function<void(const QString& id)> mail_item;
    std::function<void(StandardItem)> standard_item;
};

// Fills `bar` with the menus. `version` is the program's version text, shown
// in the disabled item "Version <version>".
void build_menu_bar(QMenuBar& bar, const QString& version, const MenuHandlers& handlers);

// The usual behaviour of the standard items for one window and its page;
// Quit calls `quit`.
std::function<void(StandardItem)> standard_item_handler(QWidget& window, QWebEnginePage* page,
                                                        std::function<void()> quit);

// The smallest n from 2 such that "mail-n" is not among the labels.
QString next_mail_window_label(const QStringList& labels);

// What a mail item does: "new-window" opens a further mailbox window (or
// "mail" when there is none); "compose" and "search" send their event to the
// target mailbox window, "reload" reloads it, "mailbox" brings "mail" forward.
// When "mail" did not exist, building it is the whole answer.
void handle_menu_event(Operations& app, const QString& id);

}  // namespace shell
