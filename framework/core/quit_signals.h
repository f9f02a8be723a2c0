#pragma once
// The signals that ask a desktop program to end (SIGTERM at the end of a
// session or from `kill`, SIGINT from Ctrl+C in a terminal, SIGHUP when the
// terminal goes) end the event loop, so that what follows it (the orderly
// quit) runs as after any other quit. The handler only wakes the loop through
// a pipe; the loop is ended on the main thread.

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
    // object at a time). A signal this process inherited as ignored (a
    // program started with nohup, a background job) stays ignored. A signal
    // that arrives before the event loop runs ends it as soon as it starts;
    // further ones, and those after the loop has ended, are let go: the quit
    // under way is not cut short.
    explicit QuitOnSignals(QObject* parent = nullptr);
    // Puts the earlier handlers back.
    ~QuitOnSignals() override;

    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

    // False when the wake-up pipe could not be made: the signals then keep
    // their earlier handling.
    bool installed() const { return installed_; }
    // True once a signal has ended the event loop: the end of a session
    // rather than a quit the person chose.
    bool received() const { return received_; }

private:
    void woken();

    std::array<int, 2> pipe_ = {-1, -1};
    std::array<struct sigaction, signals_handled.size()> earlier_{};
    std::array<bool, signals_handled.size()> replaced_{};
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
    bool received_ = false;
};

}  // namespace framework
