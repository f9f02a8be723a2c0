#pragma once
// The one way out of the program. Every quit goes through the door: the
// menu's Quit, the close of the last window, a restart, and the end of a
// desktop session (the session manager's "die", the signals, the end of the
// X11 display). A quit that a person asked for lets the pages that
// may object have their say first; the end of a session asks nothing. Once a
// quit is decided, those who must stop before the event loop ends hear of it
// (the single instance stops taking launches), and then the loop is told to
// end. What follows the loop is the program's own orderly quit.

#include "framework/core/page_close.h"

#include <QObject>

#include <functional>
#include <optional>
#include <vector>

namespace framework {

// How a quit came about.
enum class QuitKind {
    // A person asked (the menu's Quit, the last window's close, "Restart
    // now"): the pages that may object are asked first, and one that is kept
    // keeps the program running.
    person_asked,
    // The desktop session ends (the session manager's "die", SIGTERM, the
    // end of the X11 display), or the terminal asks (SIGINT, SIGHUP): nothing
    // is asked.
    end_of_session,
};

// What became of one request to quit.
enum class QuitOutcome {
    quitting,      // the quit is decided: the event loop ends
    kept_running,  // a page was kept: the program runs on
};

class QuitDoor : public QObject {
    Q_OBJECT
public:
    // Asks whatever may object to a quit a person asked for; `answered` hears
    // Close when nothing objected, Keep when something was kept.
    using Asking = std::function<void(std::function<void(CloseAnswer)> answered)>;

    // Main thread, once the Qt application exists. With a GUI application the
    // close of the last window quits through the door (Qt's own quit on the
    // last window closed is turned off while the door exists).
    explicit QuitDoor(QObject* parent = nullptr);
    ~QuitDoor() override;

    QuitDoor(const QuitDoor&) = delete;
    QuitDoor& operator=(const QuitDoor&) = delete;

    // What a quit that a person asked for asks first; without it nothing is
    // asked.
    void set_asking(Asking asking);

    // Asks for a quit (main thread). `done` hears the outcome: at once when a
    // quit is decided already, else once the asking is over. A request while
    // a person's quit is being asked joins it (everything is asked once); the
    // end of a session decides at once, also while the pages are asked. After
    // the decision every request hears `quitting` and nothing else happens:
    // the loop is told to end once.
    void quit(QuitKind kind, std::function<void(QuitOutcome)> done = {});

    // The kind of the quit that was decided; none while no quit is decided.
    std::optional<QuitKind> ended_by() const { return ended_by_; }

signals:
    // The quit is decided, and the event loop is about to be told to end.
    void quit_decided(framework::QuitKind kind);

private:
    void asked(CloseAnswer answer);
    void decide(QuitKind kind);

    Asking asking_;
    bool asking_under_way_ = false;
    std::vector<std::function<void(QuitOutcome)>> waiting_;
    std::optional<QuitKind> ended_by_;
    bool quit_on_last_window_before_ = true;
};

}  // namespace framework
