// The notifier against a small notification service on
// a private session bus, watched by dbus-monitor; and the menu bar, offscreen.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QMenu>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "shell/menu.h"
#include "shell/notifications.h"
#include "shell/notifier.h"
#include "shell/tests/recording_operations.h"
#include "testing/fake_notification_server.h"
#include "testing/private_bus.h"
#include "testing/waiting.h"

namespace {

// Gives each test a session bus of its own, so names and signals of one test cannot reach the
// next. The bus is a fixture member and therefore outlives the servers and notifiers that the test
// bodies create on it. The QApplication is shared by the whole suite, since Qt allows one
// application object per process.
class Desktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Qt picks its platform plugin while the application object is constructed, so this must
        // come first; otherwise the tests would need a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so both
        // are static and not locals of this function.
        static int argc = 1;
        static char name[] = "mail_desktop_tests";
        static char* argv[] = {name, nullptr};
        application_ = new QApplication(argc, argv);
    }

    PrivateBus bus_;
    static QApplication* application_;
};
QApplication* Desktop::application_ = nullptr;

TEST_F(Desktop, NotifyCarriesTextsAndHintsAndAClickOpensTheThread) {
    FakeNotificationServer server(bus_.connect("server"), {"body", "actions", "body-markup"});
    // The monitor sees the call on the bus itself, apart from what the fake server reports to have
    // received.
    BusMonitor monitor(bus_.address(), {"type='method_call',member='Notify'"});
    shell::DesktopNotifier notifier(bus_.connect("client"), "io.zorvik.mail");
    QSignalSpy shown(&notifier, &shell::DesktopNotifier::shown);
    RecordingOperations shell;
    shell.windows = {"mail", "mail-2"};

    shell::show_notification(
        notifier, shell,
        shell::make_notification_request("mail-2", "New <mail>", "From Ann & Bob <b>", "thread-9", std::nullopt));
    // The call to the service is asynchronous: shown fires once the notification has its id, and
    // until then there is nothing to click.
    ASSERT_TRUE(wait_until([&] { return shown.count() == 1; }));
    ASSERT_EQ(server.calls.size(), 1u);
    const auto& call = server.calls[0];
    EXPECT_EQ(call.app_name, "io.zorvik.mail");
    EXPECT_EQ(call.summary, "New <mail>");  // the summary is plain text
    // This server announced "body-markup", so it would read tags in the body. The text is escaped
    // for it: "&" becomes "&amp;" and "<b>" becomes "&lt;b&gt;".
    EXPECT_EQ(call.body, "From Ann &amp; Bob &lt;b&gt;");
    // Actions travel as a flat list of pairs, key first and label second. "default" is the key
    // that a click on the notification itself reports.
    EXPECT_EQ(call.actions, (QStringList{"default", "Open"}));
    EXPECT_EQ(call.hints.value("desktop-entry").toString(), "io.zorvik.mail");
    // The request left the sound open (nullopt), which counts as wanting one: a sound name is sent
    // and no suppress-sound hint.
    EXPECT_EQ(call.hints.value("sound-name").toString(), "message-new-email");
    EXPECT_FALSE(call.hints.contains("suppress-sound"));
    EXPECT_TRUE(wait_until([&] { return monitor.output().contains("New <mail>"); })) << monitor.output().toStdString();

    // The first argument of shown is the notification's id; a click is matched to its waiting
    // entry by it.
    const uint id = shown.at(0).at(0).toUInt();
    server.click(id, "token-7");
    ASSERT_TRUE(wait_until([&] { return shell.log.size() == 2; }));
    // One click makes two steps in a fixed order: the window that asked is focused with the
    // click's activation token, then the thread id is sent to it as a quoted string.
    EXPECT_EQ(shell.log, (QStringList{"focus mail-2 token-7", "emit mail-2 zorvik://open \"thread-9\""}));
    // Only the first click counts; the entry is gone.
    server.click(id, "token-8");
    // That something does not happen cannot be waited for by a condition, so a fixed pause gives
    // the second click time to arrive.
    QTest::qWait(100);
    EXPECT_EQ(shell.log.size(), 2);
    EXPECT_EQ(notifier.waiting(), 0u);
}

TEST_F(Desktop, SilentPlainNotificationsAndEntriesThatEndWithoutAClick) {
    FakeNotificationServer server(bus_.connect("server"), {"body", "actions"});
    // The short lifetime of 300 ms lets the test see an entry run out by itself.
    shell::DesktopNotifier notifier(bus_.connect("client"), "io.zorvik.mail", std::chrono::milliseconds(300));
    QSignalSpy shown(&notifier, &shell::DesktopNotifier::shown);
    RecordingOperations shell;

    shell::show_notification(
        notifier, shell,
        shell::make_notification_request("mail", QString(121, u'x'), "a <b> & c", std::nullopt, false));
    shell::show_notification(notifier, shell, shell::make_notification_request("mail", "", "", QString(), true));
    ASSERT_TRUE(wait_until([&] { return shown.count() == 2; }));
    // The limit is 120 characters: of the 121 given, the last is dropped and an ellipsis takes its
    // place.
    EXPECT_EQ(server.calls[0].summary, QString(120, u'x') + QChar(0x2026));
    EXPECT_EQ(server.calls[0].body, "a <b> & c");  // no markup: unchanged
    // The last argument of the request was false here, so the hint asks for silence and the sound
    // name is left out.
    EXPECT_TRUE(server.calls[0].hints.value("suppress-sound").toBool());
    EXPECT_FALSE(server.calls[0].hints.contains("sound-name"));
    EXPECT_EQ(server.calls[1].summary, "");
    // An entry waits for a click even if its request named no thread. This has to be read before
    // the 300 ms are over.
    EXPECT_EQ(notifier.waiting(), 2u);

    // Closed by the server: dropped; a click afterwards does nothing.
    const uint first = shown.at(0).at(0).toUInt();
    // The signal carries the id of the first entry only, so the count goes from 2 to 1 and the
    // second stays until its time is up.
    server.send_signal("NotificationClosed", {first, uint{1}});
    ASSERT_TRUE(wait_until([&] { return notifier.waiting() == 1; }));
    server.click(first, "t");
    // The wait runs out for the second.
    ASSERT_TRUE(wait_until([&] { return notifier.waiting() == 0; }));
    // Both ids have been clicked by now, one after its close and one after its expiry; neither may
    // leave a trace in the log.
    server.click(shown.at(1).at(0).toUInt(), "t");
    QTest::qWait(100);
    EXPECT_TRUE(shell.log.isEmpty());

    // An empty thread id is still a thread id: the click sends it.
    shell::show_notification(notifier, shell, shell::make_notification_request("mail", "t", "b", QString(""), true));
    // The spy is not cleared between the parts of this test, so the third notification is count 3
    // and index 2.
    ASSERT_TRUE(wait_until([&] { return shown.count() == 3; }));
    server.click(shown.at(2).at(0).toUInt(), "");
    ASSERT_TRUE(wait_until([&] { return shell.log.size() == 2; }));
    EXPECT_EQ(shell.log.at(1), "emit mail zorvik://open \"\"");
}

TEST_F(Desktop, ASpoofedClickFromAnotherConnectionIsIgnored) {
    FakeNotificationServer server(bus_.connect("server"), {"body"});
    shell::DesktopNotifier notifier(bus_.connect("client"), "io.zorvik.mail");
    QSignalSpy shown(&notifier, &shell::DesktopNotifier::shown);
    RecordingOperations shell;
    shell::show_notification(notifier, shell, shell::make_notification_request("mail", "t", "b", "x", true));
    ASSERT_TRUE(wait_until([&] { return shown.count() == 1; }));

    // The forged signal has the right path, interface, member and id. Only the sending connection
    // differs, so the notifier has to go by the sender to drop it.
    QDBusConnection intruder = bus_.connect("intruder");
    QDBusMessage fake =
        QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked");
    fake << shown.at(0).at(0).toUInt() << QStringLiteral("default");
    intruder.send(fake);
    QTest::qWait(200);
    EXPECT_TRUE(shell.log.isEmpty());
}

// The desktop's notification server is replaced during the run (same name, a
// new owner): each server gets the body in the form it shows, and a click
// reported by the new server never acts for what the old one showed.
TEST_F(Desktop, AReplacedServerGetsTheBodyInTheFormItShows) {
    // The body holds a link and a remote image: a server with markup could render them if they
    // arrived unescaped, while a plain server shows the same characters as text.
    const QString body = R"(<a href="https://evil.example/">here</a> <img src="https://evil.example/p.png">)";
    const QString escaped =
        R"(&lt;a href=&quot;https://evil.example/&quot;&gt;here&lt;/a&gt; &lt;img src=&quot;https://evil.example/p.png&quot;&gt;)";
    shell::DesktopNotifier notifier(bus_.connect("client"), "io.zorvik.mail");
    QSignalSpy shown(&notifier, &shell::DesktopNotifier::shown);
    RecordingOperations shell;
    const auto notify = [&](const char* thread) {
        shell::show_notification(notifier, shell,
                                 shell::make_notification_request("mail", "New mail", body, thread, {}));
    };

    // Held by pointer so that the server can leave the bus in the middle of the test while the
    // notifier lives on.
    auto plain = std::make_unique<FakeNotificationServer>(bus_.connect("plain"), QStringList{"body", "actions"});
    notify("t-1");
    // Two notifications are still unanswered when this server goes, so there are old entries that
    // a click from the next server could wrongly match.
    notify("t-2");
    ASSERT_TRUE(wait_until([&] { return shown.count() == 2; }));
    EXPECT_EQ(plain->calls.at(0).body, body);  // shown as text: unchanged

    // The daemon restarts with markup: the notifier hears of the new owner.
    plain.reset();
    auto markup =
        std::make_unique<FakeNotificationServer>(bus_.connect("markup"), QStringList{"body", "actions", "body-markup"});
    // Gives the notifier's event loop time to learn of the new owner before the next notification.
    // The last part of this test leaves this pause out on purpose.
    pump(300);
    notify("t-3");
    ASSERT_TRUE(wait_until([&] { return shown.count() == 3; }));
    // Exactly one call: what the old server had shown is not sent again to the new one.
    ASSERT_EQ(markup->calls.size(), 1u);
    EXPECT_EQ(markup->calls.at(0).body, escaped);
    // The new server numbers its notifications afresh: its 42 is not the old 42.
    markup->click(42, "t");
    markup->click(shown.at(2).at(0).toUInt(), "t");
    ASSERT_TRUE(wait_until([&] { return shell.log.size() == 2; }));
    // Had the click on 42 been taken for an old entry, its focus and emit would stand in the log
    // too; only the two steps for t-3 do.
    EXPECT_EQ(shell.log, (QStringList{"focus mail t", "emit mail zorvik://open \"t-3\""}));

    // Replaced again, and a notification follows before the notifier has
    // heard of it: the call addressed to the server that left is sent again,
    // to the new one, in the form that one shows.
    markup.reset();
    FakeNotificationServer again(bus_.connect("again"), {"body", "actions"});
    notify("t-4");
    ASSERT_TRUE(wait_until([&] { return again.calls.size() == 1; }));
    EXPECT_EQ(again.calls.at(0).body, body);
}

TEST_F(Desktop, WithoutANotificationServiceNothingHappens) {
    shell::DesktopNotifier notifier(bus_.connect("client"), "io.zorvik.mail");
    QSignalSpy shown(&notifier, &shell::DesktopNotifier::shown);
    RecordingOperations shell;
    shell::show_notification(notifier, shell, shell::make_notification_request("mail", "t", "b", {}, {}));
    // No signal tells that nothing came, so the test waits a fixed time for the failed call to
    // settle before it looks.
    QTest::qWait(300);
    EXPECT_EQ(shown.count(), 0);
    // The failed call leaves no entry behind that would wait for a click.
    EXPECT_EQ(notifier.waiting(), 0u);
}

TEST_F(Desktop, AcceleratorsWorkInAWindowShownBeforeItsMenu) {
    QMainWindow window;
    // A line edit handles keys itself, so it shows that the menu's shortcuts still work while a
    // text field receives the typing.
    window.setCentralWidget(new QLineEdit);
    window.show();
    QStringList ids;
    // The menu is built after show() on purpose, the order this test is about. Only mail items are
    // triggered here, so the callback for standard items stays empty.
    shell::build_menu_bar(*window.menuBar(), "1", {[&](const QString& id) { ids << id; }, {}});
    window.activateWindow();
    // Qt delivers window shortcuts only in the active window; keys sent earlier would be lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const char* keys : {"Ctrl+N", "Ctrl+F", "Ctrl+R", "Ctrl+0", "Ctrl+Shift+N"}) {
        const QKeySequence sequence(QString::fromLatin1(keys));
        QTest::keySequence(window.centralWidget(), sequence);
    }
    EXPECT_EQ(ids, (QStringList{"compose", "search", "reload", "mailbox", "new-window"}));
}

TEST_F(Desktop, MenuBarReadsAndCallsBack) {
    QMenuBar bar;
    QStringList mail_items;
    std::vector<shell::StandardItem> standard_items;
    shell::build_menu_bar(bar, "0.1.36",
                          {[&](const QString& id) { mail_items << id; },
                           [&](shell::StandardItem item) { standard_items.push_back(item); }});

    QStringList titles;
    // The "&" marks the mnemonic letter of a title and is removed before comparing. The order
    // found here gives the menu indexes used below: 1 is Mail, 2 is View.
    for (QAction* action : bar.actions()) titles << action->text().remove('&');
    EXPECT_EQ(titles, (QStringList{"File", "Mail", "View", "Edit", "Window", "Help"}));

    // Turns a menu into one string per row: "-" for a separator, else the text, a space and the
    // shortcut. A row without a shortcut therefore ends in a space, as "Version 0.1.36 " does.
    const auto menu_items = [&bar](int index) {
        QStringList items;
        for (QAction* action : bar.actions().at(index)->menu()->actions()) {
            items << (action->isSeparator() ? QStringLiteral("-")
                                            : action->text() + " " + action->shortcut().toString());
        }
        return items;
    };
    EXPECT_EQ(menu_items(1), (QStringList{"New message Ctrl+N", "Search mail Ctrl+F", "-", "Mailbox Ctrl+0",
                                          "New window Ctrl+Shift+N", "-", "Version 0.1.36 "}));
    EXPECT_EQ(menu_items(2), (QStringList{"Reload Ctrl+R"}));
    EXPECT_EQ(menu_items(0), (QStringList{"Close Window Ctrl+W", "-", "Quit Ctrl+Q"}));
    EXPECT_EQ(menu_items(3).size(), 7);

    QAction* version = bar.actions().at(1)->menu()->actions().last();
    EXPECT_FALSE(version->isEnabled());
    // Triggers every row of the Mail menu, separators and the disabled version row included; those
    // add no id, so four come from here and "reload" from the View menu.
    for (QAction* action : bar.actions().at(1)->menu()->actions()) action->trigger();
    bar.actions().at(2)->menu()->actions().first()->trigger();
    EXPECT_EQ(mail_items, (QStringList{"compose", "search", "mailbox", "new-window", "reload"}));

    // Positions count separators too, so adding or moving a row in these menus shifts the indexes.
    bar.actions().at(3)->menu()->actions().at(4)->trigger();  // Copy
    bar.actions().at(4)->menu()->actions().at(1)->trigger();  // Full Screen
    EXPECT_EQ(standard_items,
              (std::vector<shell::StandardItem>{shell::StandardItem::copy, shell::StandardItem::full_screen}));
}

}  // namespace
