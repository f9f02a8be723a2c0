// A quit event sent to the application (on X11 the session manager's "die",
// which Qt delivers as QCoreApplication::quit delivers it) ends the session
// through the quit door: no window is asked to close, the loop ends with 0,
// and a quit that a person asked for and that is still asking is overtaken.
// Once the quit is decided, a later quit event changes nothing.

#include "framework/core/quit_door.h"
#include "framework/core/session_end.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <QWidget>

namespace {

constexpr int gave_up = 99;

// A window whose page objects to being left: it refuses every close, and
// counts them.
class RefusingWindow : public QWidget {
public:
    int closes_asked = 0;

protected:
    void closeEvent(QCloseEvent* event) override {
        ++closes_asked;
        event->ignore();
    }
};

int run_loop(int patience_milliseconds = 10000) {
    QTimer::singleShot(patience_milliseconds, QCoreApplication::instance(), [] { QCoreApplication::exit(gave_up); });
    return QCoreApplication::exec();
}

TEST(QuitOnSessionEnd, AQuitEventEndsTheSessionThroughTheDoorOvertakingAnAskingQuit) {
    RefusingWindow window;
    window.show();
    framework::QuitDoor door;
    new framework::QuitOnSessionEnd(door);
    // A person's quit whose asking never ends, as a page whose question is
    // still open.
    bool asked = false;
    door.set_asking([&asked](std::function<void(framework::CloseAnswer)>) { asked = true; });
    std::optional<framework::QuitOutcome> persons_quit;
    QTimer::singleShot(0, [&] {
        door.quit(framework::QuitKind::person_asked, [&](framework::QuitOutcome outcome) { persons_quit = outcome; });
    });
    QTimer::singleShot(100, [] { QCoreApplication::quit(); });
    EXPECT_EQ(run_loop(), 0);
    EXPECT_TRUE(asked);
    EXPECT_EQ(door.ended_by(), framework::QuitKind::end_of_session);
    EXPECT_EQ(persons_quit, framework::QuitOutcome::quitting);
    EXPECT_EQ(window.closes_asked, 0);
    EXPECT_TRUE(window.isVisible());

    // The quit is decided: a later quit event neither asks nor ends a loop
    // that the orderly quit runs.
    QTimer::singleShot(50, [] { QCoreApplication::quit(); });
    EXPECT_EQ(run_loop(500), gave_up);
    EXPECT_EQ(window.closes_asked, 0);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
