// The real program with ZORVIK_DEFAULT_APP_OFFER set: about four seconds after
// start it shows one dialog titled "Default email app". The screen is saved
// as default-app-offer.png beside this test.

#include "testing/home.h"
#include "testing/loopback_server.h"
#include "testing/program.h"
#include "testing/program_waiting.h"
#include "testing/waiting.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <memory>

namespace {

// The process that owns an X window, as Qt records it in _NET_WM_PID.
qint64 owner_of(WId window) {
    QProcess property;
    property.start(QStringLiteral("xprop"),
                   {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_WM_PID")});
    if (!property.waitForFinished(10000)) return -1;
    const QString text = QString::fromUtf8(property.readAllStandardOutput());
    bool number = false;
    const qint64 pid = text.section(QLatin1Char('='), 1).trimmed().toLongLong(&number);
    return number ? pid : -1;
}

// The ids of the X windows of process `pid` titled `title`, as xwininfo lists
// them; Qt adds the application's display name after a dash. Other tests may
// show windows on the same display at the same time.
QList<WId> windows_named(const QString& title, qint64 pid) {
    QProcess listing;
    listing.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    if (!listing.waitForFinished(10000)) return {};
    const QString alone = QLatin1Char('"') + title + QLatin1Char('"');
    const QString with_name = QLatin1Char('"') + title + QStringLiteral(" \u2014 ");
    QList<WId> found;
    for (const QString& line : QString::fromUtf8(listing.readAllStandardOutput()).split('\n')) {
        if (!line.contains(alone) && !line.contains(with_name)) continue;
        const WId window = line.trimmed().section(QLatin1Char(' '), 0, 0).toULongLong(nullptr, 16);
        if (owner_of(window) == pid) found << window;
    }
    return found;
}

const QByteArray mailbox_page = R"HTML(<!doctype html>
<html><head><title>Mailbox</title><style>
body { font-family: sans-serif; margin: 0; background: #f4f6fa; }
header { background: #27466e; color: white; padding: 14px 20px; font-size: 18px; }
li { list-style: none; background: white; margin: 6px 20px; padding: 12px; border-radius: 4px; }
</style></head><body><header>Inbox</header><ul>
<li>Welcome to Zorvik Mail</li><li>Your weekly summary</li><li>Meeting notes</li>
</ul></body></html>)HTML";

TEST(DefaultAppOfferProgram, ShowsOneOfferAboutFourSecondsAfterStart) {
    LoopbackServer server(LoopbackServer::Transport::Plain);
    ASSERT_TRUE(server.listening());
    server.set_page("/dashboard/mail", mailbox_page);

    QTemporaryDir home;
    QProcessEnvironment environment = program_environment(home.path());
    environment.insert("ZORVIK_MAIL_SERVER", QStringLiteral("http://127.0.0.1:%1/").arg(server.port()));
    environment.insert("ZORVIK_DEFAULT_APP_OFFER", QString());

    QProcess program;
    program.setProcessEnvironment(environment);
    QElapsedTimer since_start;
    since_start.start();
    start_program(program, {}, QProcess::ForwardedChannels);
    ASSERT_TRUE(program.waitForStarted(10000));

    const QString title = QStringLiteral("Default email app");
    const qint64 pid = program.processId();
    ASSERT_TRUE(wait_while_running(
        program, [&] { return !windows_named(title, pid).isEmpty(); }, 90000))
        << "no offer within 90 s";
    const qint64 shown_after = since_start.elapsed();
    // The thread sleeps four seconds before it offers.
    EXPECT_GE(shown_after, 3900);
    // The mailbox page, then still exactly one offer.
    while (server.count("/dashboard/mail") == 0 && since_start.elapsed() < 90000) pump(100);
    pump(2000);
    const QList<WId> offers = windows_named(title, pid);
    ASSERT_EQ(offers.size(), 1);
    EXPECT_EQ(program.state(), QProcess::Running);

    // Without a window manager the later mailbox window covers the dialog:
    // raise it, as a desktop would show it, for the picture.
    std::unique_ptr<QWindow> dialog(QWindow::fromWinId(offers.front()));
    dialog->raise();
    pump(500);

    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    EXPECT_TRUE(screen.save(QStringLiteral(SCREENSHOT_FOLDER "/default-app-offer.png")));

    stop_program(program);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
