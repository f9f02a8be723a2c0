/*
 * Connects a mailbox window to the shell's rules. The handlers ask the policy functions about each
 * address and carry out the answer: let it load, pass it to the opener, or run a download script
 * in the page. The menu bar is connected in the same way, with mail items going to
 * handle_menu_event and Quit to the framework's quit door.
 */
#include "shell/window_handlers.h"

#include <QMenuBar>

#include "framework/core/application.h"
#include "framework/core/local_origin.h"
#include "framework/core/web_window.h"
#include "shell/mail_label.h"
#include "shell/menu.h"

namespace shell {

// The handlers copy `context` and `label` but keep references to `app`, `forced` and `opener`,
// since they run long after this call has returned.
framework::WindowHandlers mailbox_window_handlers(framework::Application& app, NavigationContext context,
                                                  Forced& forced, ExternalOpener& opener, const QString& label) {
    framework::WindowHandlers handlers;
    handlers.navigation = [&app, context, &forced, &opener, label](framework::WebWindow&,
                                                                   const framework::NavigationRequest& request) {
        const NavigationDecision decision = navigation_policy(context, forced, request.url, FrameKind::main_frame);
        switch (decision.kind) {
            case NavigationDecision::Kind::allow:
                return true;
            case NavigationDecision::Kind::open_externally:
                open_external_link(request.url, opener);
                return false;
            case NavigationDecision::Kind::download_in_page:
                // The callback owns a copy of the script, so it does not depend on `decision`. The
                // navigation itself is still refused below, which keeps the current page in place.
                app.with_window(label, [script = decision.script](framework::WebWindow& window) {
                    window.evaluate_script(script);
                });
                return false;
        }
        // Reached only by a value outside the three kinds, which is refused.
        return false;
    };
    // Needs only the home address from the context. An empty answer from the policy means that
    // nothing goes to the opener.
    handlers.new_window = [home = context.home, &opener](framework::WebWindow&, const QUrl& url) {
        if (const auto outside = new_window_policy(home, url)) open_external_link(*outside, opener);
    };
    return handlers;
}

NavigationContext build_navigation_context(const QUrl& home) {
    return NavigationContext{home, build_allow_list(),
                             LocalOrigin{QString::fromLatin1(framework::local_scheme), QString()}};
}

void install_mailbox_menu(framework::Application& app, framework::WebWindow& window, Operations& shell,
                          const QString& version) {
    // Checked before the menu bar is asked for, so other windows are left as they are.
    if (!is_mail_label(window.label())) return;
    QMenuBar* bar = window.menuBar();
    build_menu_bar(*bar, version,
                   MenuHandlers{[&shell](const QString& id) { handle_menu_event(shell, id); },
                                standard_item_handler(window, window.page(), [&app] { quit_asking_pages(app); })});
}

void quit_asking_pages(framework::Application& app) {
    app.quit_door().quit(framework::QuitKind::person_asked);
}

}  // namespace shell
