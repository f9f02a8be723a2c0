// The end of the X11 display under a program whose quit goes through the
// door: the program's own quit runs once, after the application heard that
// its loop ends, with the quit decided as the end of a session, or with the
// kind of a quit decided before; the process ends with the status that quit
// returns, where Qt alone would end it with 1. Also when the logging rules
// turn Qt's warnings off: the warning is then not written. Also where Xlib
// meets the end first, in the middle of a draw through GL (a resize just
// before) or of the quit's teardown of the window (SIGTERM just before),
// where the GL driver would crash on the broken connection: these are races,
// and each is run several times.

#include "testing/waiting.h"
#include "testing/x11_windows.h"
#include "testing/x_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

#include <chrono>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

// What happens to the helper right before its display ends.
enum class Before { nothing, resize, sigterm };

TEST(QuitOnDisplayEnd, TheProgramsQuitRunsOnceWithTheKindOfTheQuit) {
    const struct {
        const char* stand;
        QByteArray expected;
        QString logging_rules = {};
        Before before = Before::nothing;
        std::chrono::milliseconds then = {};
        int runs = 1;
    } cases[] = {
        {"running", "ready\nquit end_of_session 1\nlast step\n"},
        {"asking", "ready\nasked: quitting\nquit end_of_session 1\nlast step\n"},
        {"decided", "ready\nquit person_asked 1\nlast step\n"},
        {"xlib", "ready\nquit end_of_session 1\nlast step\n"},
        {"running", "ready\nquit end_of_session 1\nlast step\n", QStringLiteral("*=false")},
        {"running", "ready\nquit end_of_session 1\nlast step\n", {}, Before::resize, 0ms, 4},
        {"running", "ready\nquit end_of_session 1\nlast step\n", {}, Before::resize, 10ms, 4},
        {"running", "ready\nquit end_of_session 1\nlast step\n", {}, Before::resize, 20ms, 4},
        {"signals", "ready\nquit end_of_session 1\nlast step\n", {}, Before::sigterm, 10ms, 6},
    };
    for (const auto& c : cases) {
        for (int run = 1; run <= c.runs; ++run) {
            SCOPED_TRACE(std::string(c.stand) + " " + c.logging_rules.toStdString() + " then " +
                         std::to_string(c.then.count()) + " ms, run " + std::to_string(run));
            OwnXServer display;
            ASSERT_TRUE(display.running()) << display.error().toStdString();
            QTemporaryDir home;
            QProcess helper;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            display.name_in(environment);
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            for (const char* folder : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
                environment.insert(QString::fromLatin1(folder), home.filePath(QString::fromLatin1(folder)));
            if (!c.logging_rules.isEmpty()) environment.insert(QStringLiteral("QT_LOGGING_RULES"), c.logging_rules);
            helper.setProcessEnvironment(environment);
            helper.setProcessChannelMode(QProcess::SeparateChannels);
            helper.start(QStringLiteral(DISPLAY_END_HELPER), {QString::fromLatin1(c.stand)});
            ASSERT_TRUE(helper.waitForStarted(10000));
            QByteArray out;
            ASSERT_TRUE(wait_until(
                [&] {
                    out += helper.readAllStandardOutput();
                    return out.contains("ready\n") || helper.state() == QProcess::NotRunning;
                },
                60000));
            ASSERT_EQ(helper.state(), QProcess::Running) << out.toStdString();
            pump(200);

            if (c.before == Before::resize) {
                const ActingOnDisplay acting(display.display());
                ASSERT_TRUE(
                    resize_window_titled(helper.processId(), QStringLiteral("Display end"), 600 + 10 * run, 400));
            } else if (c.before == Before::sigterm) {
                ASSERT_EQ(::kill(static_cast<pid_t>(helper.processId()), SIGTERM), 0);
            }
            std::this_thread::sleep_for(c.then);
            ASSERT_TRUE(display.end());
            ASSERT_TRUE(helper.waitForFinished(20000));
            out += helper.readAllStandardOutput();
            const QByteArray errors = helper.readAllStandardError();
            EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit) << errors.toStdString();
            EXPECT_EQ(helper.exitCode(), 0) << errors.toStdString();
            EXPECT_EQ(out.toStdString(), c.expected.toStdString()) << errors.toStdString();
            // Qt's warning, where Qt meets the end first (Xlib may meet it
            // first, on any thread), is not written where the rules turn it
            // off.
            if (!c.logging_rules.isEmpty()) {
                EXPECT_FALSE(errors.contains("The X11 connection broke")) << errors.toStdString();
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
