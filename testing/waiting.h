#pragma once

// Waiting in a test with the event loop turning: for a while, or until a
// condition holds.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

// How long wait_until waits unless told otherwise: long enough for a web view
// to start and load a page on a busy machine, so that only a real failure
// runs out of time.
inline constexpr int default_wait_milliseconds = 30000;

// Keeps the event loop turning for that long, in a loop of its own (which
// sleeps while nothing happens), then once more at the caller's level. Qt
// runs a deferred deletion only in a loop above the level that asked for it.
// A window the test closes asks for its deletion while its close event is
// delivered, one level below the test: the level a nested loop runs at, so
// the nested loop alone would leave the window alive (and its label taken)
// however long the test waits.
inline void pump(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::processEvents();
}

// Keeps the event loop turning until the condition holds or the time is up;
// tells whether it held.
inline bool wait_until(const std::function<bool()>& condition, int milliseconds = default_wait_milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) return false;
        pump(20);
    }
    return true;
}
