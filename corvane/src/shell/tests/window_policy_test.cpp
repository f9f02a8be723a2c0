// The mailbox window's navigation and new-window handlers in a real web view:
// what stays in the window, what goes to the external opener, and the
// re-issue of a marked download as a page download.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QMenu>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "framework/core/application.h"
#include "framework/core/web_window.h"
#include "shell/window_handlers.h"
#include "shell/tests/recording_operations.h"
#include "testing/home.h"
#include "testing/loopback_server.h"
#include "testing/page_scripts.h"

namespace {

// Set in main before any test runs. The host rules given to Chromium name this port, so the test's
// server must listen on the same one.
quint16 server_port = 0;

// Collects the addresses that would have left the program, in order, without starting anything.
class RecordingOpener : public shell::ExternalOpener {
public:
    void open(const QUrl& url) override { opened << url.toString(); }
    QStringList opened;
};

// Each link leads to a different outcome: "out" goes to the opener, "marked" becomes a page
// download, and "stripe" stays in the window. The frame uses the same host as "out" to show that
// sub-frames are treated differently.
const QByteArray mailbox_page = R"HTML(<!doctype html>
<html><head><title>Mailbox</title></head><body>
<a id="out" href="https://unlisted.example/away">away</a>
<a id="marked" href="https://mail.zorvik.example/file?download=1">file</a>
<a id="stripe" href="https://js.stripe.com/v3">pay</a>
<iframe src="https://unlisted.example/frame"></iframe>
</body></html>)HTML";

// Drives one window through all outcomes in order. Later checks build on earlier ones: the opener
// holds two addresses after the first clicks and must still hold two at the end.
TEST(MailboxWindowPolicy, KeepsTheMailboxAndSendsOtherAddressesOut) {
    LoopbackServer server(LoopbackServer::Transport::Tls, server_port);
    ASSERT_TRUE(server.listening());
    server.set_page("/dashboard/mail", mailbox_page);
    server.set_page("/frame", "<p>frame</p>");
    server.set_page("/v3", "<p>stripe</p>");
    server.set_page("/file", "file bytes", "application/octet-stream");

    framework::ApplicationSettings settings;
    settings.identity = {QStringLiteral("io.zorvik.mail.policy-test"), QStringLiteral("Zorvik Mail")};
    framework::Application app(std::move(settings));
    const QUrl home(QStringLiteral("https://mail.zorvik.example/"));
    // The window's handlers keep references to `forced` and `opener`, so both must live until the
    // window is deleted.
    shell::Forced forced;
    RecordingOpener opener;

    framework::WindowOptions options;
    options.label = QStringLiteral("mail");
    options.url = QUrl(QStringLiteral("https://mail.zorvik.example/dashboard/mail"));
    options.profile = framework::ProfileChoice::Transient;
    options.handlers =
        shell::mailbox_window_handlers(app, shell::build_navigation_context(home), forced, opener, options.label);
    auto built = app.build_window(std::move(options));
    ASSERT_TRUE(built.ok()) << built.error().toStdString();
    framework::WebWindow& window = **built;
    // The frame's request shows that the mailbox page was loaded and parsed, so its links can be
    // clicked from here on.
    ASSERT_TRUE(wait_until([&] { return server.count("/frame") == 1; })) << server.requests().join(", ").toStdString();
    // The sub-frame on an unlisted host loaded in place and never left.
    EXPECT_TRUE(opener.opened.isEmpty());

    run_script(window, "document.getElementById('out').click()");
    // Both calls ask for a new window, but only the outside address reaches the opener. The path
    // on the mailbox's own host is not handed out, which is why the count stops at two: one click
    // and one window.open.
    run_script(window, "window.open('https://login.live.com/x'); window.open('/dashboard/other')");
    ASSERT_TRUE(wait_until([&] { return opener.opened.size() == 2; })) << opener.opened.join(", ").toStdString();
    EXPECT_EQ(opener.opened, (QStringList{"https://unlisted.example/away", "https://login.live.com/x"}));

    // A marked download: refused as a navigation, fetched as a page download.
    run_script(window, "document.getElementById('marked').click()");
    ASSERT_TRUE(wait_until([&] { return server.count("/file") >= 1; }));
    // The unchanged address and the single request for the mailbox page show that the download
    // neither replaced the page nor reloaded it.
    EXPECT_EQ(window.committed_url().path(), "/dashboard/mail");
    EXPECT_EQ(server.count("/dashboard/mail"), 1);

    // The menu bar, shown although the window was shown before it.
    RecordingOperations shell;
    // The recorder knows nothing of the real window, so its label is entered by hand; without it
    // the menu items would find no target.
    shell.windows = {"mail"};
    shell::install_mailbox_menu(app, window, shell, "0.1.36");
    ASSERT_EQ(window.menuBar()->actions().size(), 6);
    EXPECT_TRUE(window.menuBar()->isVisible());
    // Triggers the first two entries of the second menu as a person would, which covers the path
    // from the menu action through handle_menu_event to the log.
    for (QAction* item : window.menuBar()->actions().at(1)->menu()->actions().mid(0, 2)) {
        item->trigger();
    }
    EXPECT_EQ(shell.log, (QStringList{"emit mail zorvik://compose null", "emit mail zorvik://search null"}));

    // An allowed outside host stays in the window.
    run_script(window, "document.getElementById('stripe').click()");
    ASSERT_TRUE(wait_until([&] { return window.committed_url().host() == "js.stripe.com"; }));
    EXPECT_EQ(opener.opened.size(), 2);
    // Deleted by hand while everything it refers to still exists. `shell` is declared after `app`
    // and would be destroyed before it, yet the menu's handlers hold a reference to `shell`.
    delete &window;
}

}  // namespace

// The order matters: the environment must be complete before Qt WebEngine starts, because Chromium
// reads its flags only then.
int main(int argc, char** argv) {
    QTemporaryDir home;
    use_home_folder(home.path().toUtf8());
    server_port = free_loopback_port();
    const QByteArray port = QByteArray::number(server_port);
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // Flags already in the environment are kept and these are added. Each host name used by the
    // test leads to the loopback server, so the policy sees real-looking https addresses while the
    // requests stay on this machine. Certificate errors are ignored because the server answers for
    // all of these names.
    flags += " --ignore-certificate-errors --host-resolver-rules=\"MAP mail.zorvik.example 127.0.0.1:" + port +
             ", MAP unlisted.example 127.0.0.1:" + port + ", MAP js.stripe.com 127.0.0.1:" + port +
             ", MAP login.live.com 127.0.0.1:" + port + "\"";
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.constData(), 1);
    // Qt WebEngine needs custom schemes registered before the application object is created.
    framework::Application::register_schemes();
    QApplication qt(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
