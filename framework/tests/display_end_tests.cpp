// The end of the X11 display under a program whose quit goes through the
// door: the program's own quit runs once, after the application heard that
// its loop ends, with the quit decided as the end of a session, or with the
// kind of a quit decided before; the process ends with the status that quit
// returns, where Qt alone would end it with 1, and it is gone within seconds
// with the web engine's processes. Also when the logging rules turn Qt's
// warnings off: the warning is then not written. Also where Xlib meets the
// end first, on any thread, in the middle of a draw through GL (a resize just
// before) or of the quit's teardown of the window (SIGTERM or the session
// manager's "die" just before), where the GL driver would crash on the broken
// connection or the quit would wait for itself, and as the window shows. The web engine draws through
// its GPU thread, as people run the program, and once without it. The moments
// are races, and each is run several times.

#include "testing/process_tree.h"
#include "testing/session_manager.h"
#include "testing/waiting.h"
#include "testing/x11_windows.h"
#include "testing/x_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// What happens to the helper right before its display ends.
enum class Before { nothing, resize, sigterm, die };

TEST(QuitOnDisplayEnd, TheProgramsQuitRunsOnceWithTheKindOfTheQuit) {
    const QByteArray ended_the_session = "ready\nquit end_of_session 1\nlast step\n";
    const struct {
        const char* stand;
        QByteArray expected;
        EngineGpu gpu = EngineGpu::on;
        QString logging_rules = {};
        Before before = Before::nothing;
        std::chrono::milliseconds then = {};
        int runs = 1;
    } cases[] = {
        {"running", ended_the_session},
        {"running", ended_the_session, EngineGpu::off},
        {"asking", "ready\nasked: quitting\nquit end_of_session 1\nlast step\n"},
        {"decided", "ready\nquit person_asked 1\nlast step\n"},
        {"xlib", ended_the_session},
        {"running", ended_the_session, EngineGpu::on, QStringLiteral("*=false")},
        {"showing", ended_the_session, EngineGpu::on, {}, Before::nothing, 0ms, 4},
        {"running", ended_the_session, EngineGpu::on, {}, Before::resize, 0ms, 4},
        {"running", ended_the_session, EngineGpu::on, {}, Before::resize, 10ms, 4},
        {"running", ended_the_session, EngineGpu::on, {}, Before::resize, 20ms, 4},
        {"running", ended_the_session, EngineGpu::off, {}, Before::resize, 10ms, 2},
        {"logout", ended_the_session, EngineGpu::on, {}, Before::sigterm, 0ms, 4},
        {"logout", ended_the_session, EngineGpu::on, {}, Before::sigterm, 10ms, 4},
        {"logout", ended_the_session, EngineGpu::on, {}, Before::sigterm, 30ms, 4},
        {"logout", ended_the_session, EngineGpu::off, {}, Before::sigterm, 10ms, 2},
        {"logout", ended_the_session, EngineGpu::on, {}, Before::die, 10ms, 4},
    };
    for (const auto& c : cases) {
        for (int run = 1; run <= c.runs; ++run) {
            SCOPED_TRACE(std::string(c.stand) + (c.gpu == EngineGpu::on ? " GPU on " : " GPU off ") +
                         c.logging_rules.toStdString() + " then " + std::to_string(c.then.count()) + " ms, run " +
                         std::to_string(run));
            OwnXServer display;
            ASSERT_TRUE(display.running()) << display.error().toStdString();
            std::optional<TestSessionManager> manager;
            if (c.before == Before::die) {
                manager.emplace();
                ASSERT_EQ(manager->error().toStdString(), "");
            }
            QTemporaryDir home;
            QProcess helper;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            display.name_in(environment);
            set_engine_gpu(environment, c.gpu);
            if (manager) manager->name_in(environment);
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
            // Once the window has set up its drawing, but as soon as it shows
            // where that is the moment.
            if (std::string(c.stand) != "showing") pump(200);
            if (manager) {
                ASSERT_TRUE(manager->log_out_until_saved()) << manager->events().join(", ").toStdString();
            }
            // The web engine's processes, which end with the helper.
            const std::vector<qint64> processes = process_tree(helper.processId());

            if (c.before == Before::resize) {
                const ActingOnDisplay acting(display.display());
                ASSERT_TRUE(
                    resize_window_titled(helper.processId(), QStringLiteral("Display end"), 600 + 10 * run, 400));
            } else if (c.before == Before::sigterm) {
                ASSERT_EQ(::kill(static_cast<pid_t>(helper.processId()), SIGTERM), 0);
            } else if (c.before == Before::die) {
                manager->tell_to_die();
            }
            std::this_thread::sleep_for(c.then);
            ASSERT_TRUE(display.end());
            QElapsedTimer ending;
            ending.start();
            const bool ended =
                wait_until([&] { return helper.state() == QProcess::NotRunning && !any_runs(processes); }, 20000);
            const qint64 took = ending.elapsed();
            if (!ended && helper.state() != QProcess::NotRunning) {
                helper.kill();
                helper.waitForFinished(5000);
            }
            EXPECT_TRUE(ended && took < 10000)
                << "the helper and its " << processes.size() - 1 << " engine processes went after " << took << " ms";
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
