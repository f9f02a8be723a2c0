#pragma once
// The signals that ask a desktop program to end (SIGTERM at the end of a
// session or from `kill`, SIGINT from Ctrl+C in a terminal, SIGHUP when the
// terminal goes) quit through the quit door as the end of a session, which
// asks nothing, so that what follows the event loop (the orderly quit) runs as
// after any other quit. The handler only wakes the loop through a pipe; the
// door is called on the main thread.

#include "framework/core/quit_door.h"

#include <QObject>

#include <array>
#include <csignal>

class QSocketNotifier;

namespace framework {

class QuitOnSignals : public QObject {
public:
    // The signals handled, in the order they are installed.
    static constexpr std::array<int, 3> signals_handled = {SIGTERM, SIGINT, SIGHUP};

    // Installs the handlers (main thread, once the Qt application exists; one
    // object at a time; `door` outlives it). A signal this process inherited
    // as ignored (a program started with nohup, a background job) stays
    // ignored. A signal that arrives before the event loop runs quits as soon
    // as the loop starts; further ones, and those after the loop has ended,
    // are let go: the quit under way is not cut short.
    explicit QuitOnSignals(QuitDoor& door, QObject* parent = nullptr);
    // Puts the earlier handlers back, unless the program is quitting (a quit
    // was decided through the door, or the event loop has ended): then these
    // signals stay harmless until the process exits, so that the orderly quit
    // after the loop (the windows, the profile, a restart) is not cut short. A
    // program started from this one gets their default handling again, as
    // handlers do not outlive an exec.
    ~QuitOnSignals() override;

    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

    // False when the wake-up pipe could not be made: the signals then keep
    // their earlier handling.
    bool installed() const { return installed_; }

private:
    void woken();

    QuitDoor& door_;
    std::array<int, 2> pipe_ = {-1, -1};
    std::array<struct sigaction, signals_handled.size()> earlier_{};
    std::array<bool, signals_handled.size()> replaced_{};
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
    bool loop_ended_ = false;
};

}  // namespace framework
