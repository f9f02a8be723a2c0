// The signals that ask the program to end: each quits through the door as the
// end of a session, which ends the event loop with exit code 0 also when the
// quit event would be refused, and nothing else. Once a quit is decided, they
// end nothing until the process exits.

#include "framework/core/quit_signals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

constexpr int gave_up = 99;

// Stands for a window that refuses to close: the quit that asks first is
// turned down, the one that only ends the loop is not.
class RefuseQuit : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Quit; }
};

// Runs the event loop until it ends, or for at most ten seconds.
int run_loop() {
    QTimer::singleShot(10000, QCoreApplication::instance(), [] { QCoreApplication::exit(gave_up); });
    return QCoreApplication::exec();
}

void (*handler_of(int signal_number))(int) {
    struct sigaction action {};
    ::sigaction(signal_number, nullptr, &action);
    return action.sa_handler;
}

TEST(QuitOnSignals, EachSignalEndsTheLoopWithoutAsking) {
    RefuseQuit refuse;
    QCoreApplication::instance()->installEventFilter(&refuse);
    for (const int signal_number : framework::QuitOnSignals::signals_handled) {
        framework::QuitDoor door;
        const framework::QuitOnSignals quit(door);
        ASSERT_TRUE(quit.installed());
        // From another thread, as the system may deliver it anywhere.
        QTimer::singleShot(
            50, [signal_number] { std::thread([signal_number] { ::kill(::getpid(), signal_number); }).detach(); });
        EXPECT_EQ(run_loop(), 0) << strsignal(signal_number);
        EXPECT_EQ(door.ended_by(), framework::QuitKind::end_of_session) << strsignal(signal_number);
        // The quit event is refused: QCoreApplication::quit asks, and stays put.
        QTimer::singleShot(50, [] { QCoreApplication::quit(); });
        QTimer::singleShot(300, [] { QCoreApplication::exit(5); });
        EXPECT_EQ(run_loop(), 5);
    }
    QCoreApplication::instance()->removeEventFilter(&refuse);
}

TEST(QuitOnSignals, ASignalBeforeTheLoopEndsItOnceItRuns) {
    framework::QuitDoor door;
    const framework::QuitOnSignals quit(door);
    ::raise(SIGTERM);
    EXPECT_EQ(run_loop(), 0);
}

TEST(QuitOnSignals, ASignalAfterTheLoopLeavesTheQuitUnderWay) {
    framework::QuitDoor door;
    const framework::QuitOnSignals quit(door);
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    ASSERT_EQ(run_loop(), 0);
    // The quit's own waiting is not cut short by a second signal.
    ::raise(SIGTERM);
    QEventLoop waiting;
    QTimer::singleShot(300, &waiting, [&waiting] { waiting.exit(3); });
    EXPECT_EQ(waiting.exec(), 3);
    // The loop was not ended by a signal.
    EXPECT_EQ(door.ended_by(), std::nullopt);
}

// The orderly quit goes on after the object: a signal then ends nothing,
// whether the quit came from a signal or from the door.
TEST(QuitOnSignalsDeathTest, OnceAQuitIsDecidedTheSignalsEndNothingUntilTheProcessExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* how;
        std::function<void(framework::QuitDoor&)> quit;
    } cases[] = {
        {"SIGTERM", [](framework::QuitDoor&) { ::kill(::getpid(), SIGTERM); }},
        {"the menu's Quit", [](framework::QuitDoor& door) { door.quit(framework::QuitKind::person_asked); }},
    };
    for (const auto& [how, quit_now] : cases) {
        EXPECT_EXIT(
            {
                {
                    framework::QuitDoor door;
                    const framework::QuitOnSignals quit(door);
                    QTimer::singleShot(50, [&door, &quit_now] { quit_now(door); });
                    if (run_loop() != 0) std::_Exit(3);
                }
                for (const int signal_number : framework::QuitOnSignals::signals_handled) ::raise(signal_number);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << how;
    }
}

void earlier_handler(int) {}

// Without a quit, the object leaves the signals as it found them.
TEST(QuitOnSignals, AnIgnoredSignalStaysIgnoredAndTheEarlierHandlersComeBack) {
    ::signal(SIGTERM, earlier_handler);
    ::signal(SIGHUP, SIG_IGN);
    {
        framework::QuitDoor door;
        const framework::QuitOnSignals quit(door);
        EXPECT_EQ(handler_of(SIGHUP), SIG_IGN);
        EXPECT_NE(handler_of(SIGTERM), earlier_handler);
    }
    EXPECT_EQ(handler_of(SIGHUP), SIG_IGN);
    EXPECT_EQ(handler_of(SIGTERM), earlier_handler);
    ::signal(SIGHUP, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
}

}  // namespace
