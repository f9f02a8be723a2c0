// What the mailbox page stored when the program ends. At the end of the
// desktop session (a signal, or the session manager's logout) the page ends
// as a browser ends its pages then, and nothing is asked: none of its
// pagehide, unload or visibilitychange handlers runs, and what it stored
// (local storage, IndexedDB, cookies) is there at the next start, also
// on a system that refuses process descriptors, when more signals follow
// while the program quits, and when the session ends by the end of the X
// server. When the person quits, the page is left as
// any page is left: its handlers run, and what they remove is gone at the next
// start.

#include "main/tests/stored_page.h"
#include "testing/home.h"
#include "testing/loopback_server.h"
#include "testing/private_bus.h"
#include "testing/process_tree.h"
#include "testing/program.h"
#include "testing/program_waiting.h"
#include "testing/session_manager.h"
#include "testing/signal_stream.h"
#include "testing/waiting.h"
#include "testing/x11_windows.h"
#include "testing/x_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <csignal>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct QuitWay {
    const char* how;
    std::function<bool(qint64 process_id)> quit;
};

std::function<bool(qint64)> signal_of(int signal_number) {
    return [signal_number](qint64 process_id) { return ::kill(static_cast<pid_t>(process_id), signal_number) == 0; };
}

// The line the program writes when it ends its pages without process descriptors.
const QString ended_by_process_id = QStringLiteral("ended by their process ids");

TEST(SessionEnd, TheEndOfASessionKeepsWhatThePageStoredAndAQuitLetsThePageRemoveIt) {
    enum class Expect { EverythingKept, PageRemovedItsCopy };
    enum class Descriptors { Allowed, Refused };
    enum class Then { Nothing, StreamOfHangUps };
    const struct {
        QuitWay way;
        Expect expect;
        Descriptors descriptors = Descriptors::Allowed;
        Then then = Then::Nothing;
    } cases[] = {
        {{"SIGTERM", signal_of(SIGTERM)}, Expect::EverythingKept},
        {{"SIGHUP", signal_of(SIGHUP)}, Expect::EverythingKept},
        {{"SIGINT", signal_of(SIGINT)}, Expect::EverythingKept},
        {{"SIGTERM without process descriptors", signal_of(SIGTERM)}, Expect::EverythingKept, Descriptors::Refused},
        {{"SIGTERM, then SIGHUP again and again", signal_of(SIGTERM)},
         Expect::EverythingKept,
         Descriptors::Allowed,
         Then::StreamOfHangUps},
        {{"the menu's Quit",
          [](qint64 process_id) {
              return press_key_in_window_titled(process_id, QStringLiteral("Zorvik Mail"), 'q', HeldKeys::Control);
          }},
         Expect::PageRemovedItsCopy},
        {{"closing the last window",
          [](qint64 process_id) { return close_window_titled(process_id, QStringLiteral("Zorvik Mail")); }},
         Expect::PageRemovedItsCopy},
    };
    for (const auto& [way, expect, descriptors, then] : cases) {
        MailboxServedToAHome served;
        ASSERT_TRUE(served.server.listening());
        const LoopbackServer& server = served.server;
        const QProcessEnvironment& environment = served.environment;

        {
            ProgramProcess program(environment);
            program.process().setProcessChannelMode(QProcess::SeparateChannels);
            if (descriptors == Descriptors::Refused) {
                program.process().start(QStringLiteral(ZORVIK_WITHOUT_PROCESS_DESCRIPTORS), {program_path()});
            } else {
                program.process().start(program_path(), {});
            }
            ASSERT_TRUE(program.process().waitForStarted(10000)) << way.how;
            ASSERT_TRUE(wait_while_running(
                program.process(), [&] { return server.requests().contains("/stored?%22yes%22"); }, 120000))
                << way.how << ": " << server.requests().join(", ").toStdString();
            ASSERT_EQ(reported(server, "/found").size(), 1U) << way.how;
            EXPECT_EQ(found_text(reported(server, "/found").front()), found_text(nothing_found)) << way.how;

            ASSERT_TRUE(way.quit(program.process().processId())) << way.how;
            std::optional<SignalStream> hang_ups;
            if (then == Then::StreamOfHangUps) {
                hang_ups.emplace(program.process().processId(), std::vector<int>{SIGHUP});
                ASSERT_TRUE(hang_ups->streaming()) << way.how;
            }
            ASSERT_TRUE(program.process().waitForFinished(60000)) << way.how;
            const int hang_ups_sent = hang_ups ? hang_ups->sent() : 0;
            hang_ups.reset();
            const QString errors = QString::fromLocal8Bit(program.process().readAllStandardError());
            EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit)
                << way.how << ": ended by signal " << program.process().exitCode() << " after " << hang_ups_sent
                << " SIGHUP";
            EXPECT_EQ(program.process().exitCode(), 0) << way.how << ": " << errors.toStdString();
            // Without process descriptors, one line says how the pages were ended.
            EXPECT_EQ(errors.count(ended_by_process_id), descriptors == Descriptors::Refused ? 1 : 0)
                << way.how << ": " << errors.toStdString();
            EXPECT_FALSE(errors.contains("AddressSanitizer")) << way.how << ": " << errors.toStdString();
            // The page was not loaded again on its way out.
            EXPECT_EQ(server.count("/dashboard/mail"), 1) << way.how;
        }

        // The next start finds what the page left.
        SCOPED_TRACE(way.how);
        ProgramProcess next(environment);
        ASSERT_NO_FATAL_FAILURE(start_until_the_page_found(next, server));
        const QJsonObject found = reported(server, "/found").back();
        if (expect == Expect::EverythingKept) {
            EXPECT_EQ(found_text(found), found_text(everything_kept)) << way.how;
        } else {
            // The page removed its local copy on leaving; what it kept stays.
            EXPECT_EQ(found.value("draft"), QJsonValue::Null) << way.how << ": " << found_text(found);
            EXPECT_TRUE(found.value("ran").toString().contains("pagehide")) << way.how << ": " << found_text(found);
            EXPECT_EQ(found.value("saved"), everything_kept.value("saved")) << way.how << ": " << found_text(found);
            EXPECT_EQ(found.value("cookie"), everything_kept.value("cookie")) << way.how << ": " << found_text(found);
        }
    }
}

// The engine's question on leaving a page.
const QString question_title = QStringLiteral("Javascript Confirm");

// Types into the mailbox page, which reports that it holds unsent text.
void type_unsent_text(const LoopbackServer& server, qint64 process_id) {
    // The keyboard may reach the web view only a while after it shows.
    ASSERT_TRUE(wait_until(
        [&] {
            press_key_in_window_titled(process_id, QStringLiteral("Zorvik Mail"), 'a');
            pump(200);
            return server.count("/typed") > 0;
        },
        60000))
        << server.requests().join(", ").toStdString();
}

// The person's Quit (Ctrl+Q), until the engine asks about the unsent text.
void quit_until_the_page_asks(qint64 process_id) {
    ASSERT_TRUE(press_key_in_window_titled(process_id, QStringLiteral("Zorvik Mail"), 'q', HeldKeys::Control));
    ASSERT_TRUE(wait_until([&] { return window_titled_is_shown(process_id, question_title); }, 60000));
}

enum class QuitAsked { not_at_all, first };

// The next start with this environment finds everything the page stored, and
// no handler for leaving ran. A person's Quit that asked about unsent text
// first ran the page's beforeunload before its question; nothing ran after
// it. `errors` is what the program before wrote on standard error.
void expect_the_next_start_finds_everything(const LoopbackServer& server, const QProcessEnvironment& environment,
                                            QuitAsked asked, const QString& errors) {
    ProgramProcess next(environment);
    ASSERT_NO_FATAL_FAILURE(start_until_the_page_found(next, server));
    QJsonObject found = reported(server, "/found").back();
    if (asked == QuitAsked::first) {
        const QStringList ran = found.value("ran").toString().split(' ', Qt::SkipEmptyParts);
        EXPECT_FALSE(ran.contains("pagehide") || ran.contains("unload") || ran.contains("visibilitychange"))
            << found_text(found);
        found.insert("ran", QJsonValue::Null);
    }
    EXPECT_EQ(found_text(found), found_text(everything_kept)) << errors.toStdString();
}

// The desktop's session manager logs out (save yourself for a shutdown, then
// die): with the mailbox page as it is, with unsent text typed into it, and
// while the person's Quit shows the engine's question about that text. Saving
// closes nothing and asks nothing; at "die" the program ends within seconds
// with status 0 (overtaking the question), no question appears, no handler
// for leaving runs, and the next start finds everything the page stored.
TEST(SessionEnd, TheSessionManagersLogoutAsksNothingAndKeepsWhatThePageStored) {
    enum class Before { nothing, typing, typing_and_quitting };
    const struct {
        const char* situation;
        Before before;
    } cases[] = {
        {"the page as it is", Before::nothing},
        {"unsent text", Before::typing},
        {"the person's Quit asking about unsent text", Before::typing_and_quitting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        TestSessionManager manager;
        ASSERT_EQ(manager.error().toStdString(), "");
        MailboxServedToAHome served;
        ASSERT_TRUE(served.server.listening());
        const LoopbackServer& server = served.server;
        manager.name_in(served.environment);
        const QProcessEnvironment& environment = served.environment;

        QString errors;  // what the program wrote on standard error, for a failure
        {
            ProgramProcess program(environment);
            ASSERT_NO_FATAL_FAILURE(start_until_the_page_stored(program, server));
            const qint64 process_id = program.process().processId();
            ASSERT_TRUE(wait_until([&] { return manager.registered_clients() == 1; }, 30000))
                << manager.events().join(", ").toStdString();
            if (c.before != Before::nothing) {
                ASSERT_NO_FATAL_FAILURE(type_unsent_text(server, process_id));
            }
            if (c.before == Before::typing_and_quitting) {
                ASSERT_NO_FATAL_FAILURE(quit_until_the_page_asks(process_id));
            }
            const bool question_before = c.before == Before::typing_and_quitting;

            // Saving for the shutdown closes nothing and asks nothing.
            manager.log_out(TestSessionManager::Dying::when_told);
            ASSERT_TRUE(wait_until([&] { return manager.events().contains("save yourself done"); }, 30000))
                << manager.events().join(", ").toStdString();
            pump(1000);
            EXPECT_EQ(program.process().state(), QProcess::Running);
            EXPECT_TRUE(window_titled_is_shown(process_id, QStringLiteral("Zorvik Mail")));
            EXPECT_EQ(window_titled_is_shown(process_id, question_title), question_before);

            // "Die": the program ends at once, asking nothing.
            manager.tell_to_die();
            bool asked = false;
            const bool ended = wait_until(
                [&] {
                    asked = asked || (!question_before && window_titled_is_shown(process_id, question_title));
                    return program.process().state() == QProcess::NotRunning;
                },
                15000);
            EXPECT_FALSE(asked);
            ASSERT_TRUE(ended) << manager.events().join(", ").toStdString();
            errors = QString::fromLocal8Bit(program.process().readAllStandardError());
            EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(program.process().exitCode(), 0) << errors.toStdString();
            wait_until([&] { return manager.events().contains("closed"); }, 5000);
            EXPECT_EQ(manager.events(),
                      (QStringList{"registered", "save yourself", "save yourself done", "die", "closed"}));
            EXPECT_EQ(server.count("/dashboard/mail"), 1);
        }

        expect_the_next_start_finds_everything(
            server, environment, c.before == Before::typing_and_quitting ? QuitAsked::first : QuitAsked::not_at_all,
            errors);
    }
}

// The X server ends under the program (a logout on a desktop without a
// session manager ends it), a second after the page stored its draft and set
// its session cookie: with the page as it is, while the person's Quit shows
// the engine's question about unsent text, a few milliseconds after the
// window was resized (while it draws through GL), and a few milliseconds
// after SIGTERM or the session manager's "die" (while the quit tears the
// windows down; a logout that ends every process of the session meets
// this). The web engine draws through its GPU thread, as people run the
// program, and in some rows without it. The program ends within seconds
// with status 0, as at any end of the session, its engine's processes with
// it, without running the page's handlers for leaving, and the next start,
// on another display, finds everything the page stored. The moments in the
// middle of a draw or a teardown are races, and each is met more than once.
TEST(SessionEnd, TheEndOfTheDisplayKeepsWhatThePageStored) {
    enum class Before { nothing, typing_and_quitting, resizing, terminating, dying };
    const struct {
        const char* situation;
        Before before;
        EngineGpu gpu = EngineGpu::on;
        std::chrono::milliseconds then = {};
        int runs = 1;
    } cases[] = {
        {"the page as it is", Before::nothing},
        {"the page as it is, without the GPU thread", Before::nothing, EngineGpu::off},
        {"the person's Quit asking about unsent text", Before::typing_and_quitting},
        {"a resize, 0 ms before", Before::resizing, EngineGpu::on, 0ms, 2},
        {"a resize, 10 ms before", Before::resizing, EngineGpu::on, 10ms, 2},
        {"a resize, 20 ms before", Before::resizing, EngineGpu::on, 20ms, 2},
        {"a resize, 10 ms before, without the GPU thread", Before::resizing, EngineGpu::off, 10ms, 2},
        {"SIGTERM, 0 ms before", Before::terminating, EngineGpu::on, 0ms, 2},
        {"SIGTERM, 10 ms before", Before::terminating, EngineGpu::on, 10ms, 2},
        {"SIGTERM, 30 ms before", Before::terminating, EngineGpu::on, 30ms, 2},
        {"SIGTERM, 10 ms before, without the GPU thread", Before::terminating, EngineGpu::off, 10ms, 2},
        {"the session manager's \"die\", 10 ms before", Before::dying, EngineGpu::on, 10ms, 3},
    };
    for (const auto& c : cases) {
        for (int run = 1; run <= c.runs; ++run) {
            SCOPED_TRACE(std::string(c.situation) + ", run " + std::to_string(run));
            MailboxServedToAHome served;
            ASSERT_TRUE(served.server.listening());
            const LoopbackServer& server = served.server;
            std::optional<TestSessionManager> manager;
            if (c.before == Before::dying) {
                manager.emplace();
                ASSERT_EQ(manager->error().toStdString(), "");
            }

            QString errors;  // what the program wrote on standard error, for a failure
            {
                OwnXServer display;
                ASSERT_TRUE(display.running()) << display.error().toStdString();
                QProcessEnvironment environment = served.environment;
                display.name_in(environment);
                set_engine_gpu(environment, c.gpu);
                if (manager) manager->name_in(environment);
                ProgramProcess program(environment);
                ASSERT_NO_FATAL_FAILURE(start_until_the_page_stored(program, server));
                const qint64 process_id = program.process().processId();
                const ActingOnDisplay acting(display.display());
                if (c.before == Before::typing_and_quitting) {
                    ASSERT_NO_FATAL_FAILURE(type_unsent_text(server, process_id));
                    ASSERT_NO_FATAL_FAILURE(quit_until_the_page_asks(process_id));
                }
                if (manager) {
                    ASSERT_TRUE(manager->log_out_until_saved()) << manager->events().join(", ").toStdString();
                }
                pump(1000);
                // The web engine's processes, which end with the program.
                const std::vector<qint64> processes = process_tree(process_id);

                if (c.before == Before::resizing) {
                    ASSERT_TRUE(resize_window_titled(process_id, QStringLiteral("Zorvik Mail"), 700 + 10 * run, 500));
                } else if (c.before == Before::terminating) {
                    ASSERT_EQ(::kill(static_cast<pid_t>(process_id), SIGTERM), 0);
                } else if (c.before == Before::dying) {
                    manager->tell_to_die();
                }
                std::this_thread::sleep_for(c.then);
                ASSERT_TRUE(display.end());
                QElapsedTimer ending;
                ending.start();
                const bool ended = wait_until(
                    [&] { return program.process().state() == QProcess::NotRunning && !any_runs(processes); }, 20000);
                const qint64 took = ending.elapsed();
                errors = QString::fromLocal8Bit(program.process().readAllStandardError());
                ASSERT_TRUE(ended) << errors.toStdString();
                EXPECT_LT(took, 10000) << "the program and its " << processes.size() - 1 << " engine processes";
                EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit) << errors.toStdString();
                EXPECT_EQ(program.process().exitCode(), 0) << "after " << took << " ms: " << errors.toStdString();
                EXPECT_FALSE(errors.contains("AddressSanitizer")) << errors.toStdString();
                EXPECT_EQ(server.count("/dashboard/mail"), 1);
            }

            OwnXServer display;
            ASSERT_TRUE(display.running()) << display.error().toStdString();
            QProcessEnvironment environment = served.environment;
            display.name_in(environment);
            expect_the_next_start_finds_everything(
                server, environment, c.before == Before::typing_and_quitting ? QuitAsked::first : QuitAsked::not_at_all,
                errors);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
