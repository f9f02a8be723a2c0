#pragma once

// The navigation and new-window handlers of a mailbox window.

#include <QString>

#include "shell/external_links.h"
#include "shell/navigation_policy.h"

namespace framework {
class Application;
class WebWindow;
struct WindowHandlers;
}  // namespace framework

namespace shell {

// Handlers for the mailbox window `label`: navigations follow
// navigation_policy (a marked download is re-issued by a script in the same
// window; other refused addresses go to the opener); new-window requests
// follow new_window_policy. `forced` and `opener` outlive every window.
framework::WindowHandlers mailbox_window_handlers(framework::Application& app, NavigationContext context,
                                                  Forced& forced, ExternalOpener& opener, const QString& label);

// The navigation context of this build: the mail server, the allow-list of
// the build settings, and the framework's local origin (its own scheme; it
// serves no http origin).
NavigationContext build_navigation_context(const QUrl& home);

class Operations;

// Gives a mailbox window ("mail", "mail-<n>") its menu bar; other windows
// keep none. Mail items go to handle_menu_event with `shell`, which outlives
// the window; Quit is quit_asking_pages.
void install_mailbox_menu(framework::Application& app, framework::WebWindow& window, Operations& shell,
                          const QString& version);

// The menu's Quit, through the framework's quit door: the page of each
// mailbox window may object first, as a browser's tab may when it closes.
// When none keeps its window, the program quits.
void quit_asking_pages(framework::Application& app);

}  // namespace shell
