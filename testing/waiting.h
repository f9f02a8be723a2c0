#pragma once

// Waiting in a test with the event loop turning: for a while, or until a
// condition holds.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

// How long wait_until waits unless told otherwise: long enough for a web view
// to start and load a page on a busy machine, so that only a real failure
// runs out of time.
inline constexpr int default_wait_milliseconds = 30000;

// Keeps the event loop turning for that long.
inline void pump(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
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
