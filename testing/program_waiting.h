#pragma once

// Waiting in a test for what a program does (a window to appear, a request to
// reach the test's server, a file to arrive), with the event loop turning. The
// wait ends as soon as the program has ended: a program that did not start or
// ended early fails the wait at once, with how it ended and what it wrote,
// instead of running out of time.

#include "testing/waiting.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QString>

#include <functional>
#include <string>

// How the process ended, for a failure's message.
inline std::string how_the_program_ended(const QProcess& program) {
    if (program.error() == QProcess::FailedToStart)
        return "the program did not start: " + program.errorString().toStdString();
    if (program.exitStatus() == QProcess::CrashExit)
        return "the program was ended by signal " + std::to_string(program.exitCode());
    return "the program ended with exit code " + std::to_string(program.exitCode());
}

// What the process wrote that the test has not read yet, for a failure's
// message; where it went when it went to the test's own output.
inline std::string what_the_program_wrote(QProcess& program) {
    QByteArray written;
    switch (program.processChannelMode()) {
        case QProcess::SeparateChannels:
            written = program.readAllStandardError();
            written += program.readAllStandardOutput();
            break;
        case QProcess::MergedChannels:
            written = program.readAllStandardOutput();
            break;
        case QProcess::ForwardedOutputChannel:
            written = program.readAllStandardError();
            break;
        default:
            return "what it wrote is in the test's output above";
    }
    constexpr qsizetype most = 16384;
    if (written.size() > most) written = "..." + written.right(most);
    return written.isEmpty() ? "it wrote nothing" : "it wrote:\n" + written.toStdString();
}

// Keeps the event loop turning until the condition holds, the time is up or
// the program has ended, whichever comes first; the condition is asked once
// more after the program's end, so that what it did just before counts.
inline ::testing::AssertionResult wait_while_running(QProcess& program, const std::function<bool()>& condition,
                                                     int milliseconds = default_wait_milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (program.state() == QProcess::NotRunning)
            return ::testing::AssertionFailure() << how_the_program_ended(program) << " after " << timer.elapsed()
                                                 << " ms of the wait; " << what_the_program_wrote(program) << "\n";
        if (timer.elapsed() > milliseconds)
            return ::testing::AssertionFailure()
                   << "not within " << milliseconds << " ms; the program is still running";
        pump(20);
    }
    return ::testing::AssertionSuccess();
}
