#pragma once

// The real program as a process of the test: its path as CMake built it (a
// test registered with `zorvik_add_test(... PROGRAM)` knows it), and a process
// that is ended when the test is done with it.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#ifndef ZORVIK_PROGRAM
#error "Register the test with zorvik_add_test(... PROGRAM) to start the program"
#endif

// The program's executable.
inline QString program_path() {
    return QStringLiteral(ZORVIK_PROGRAM);
}

// Asks a running process to end, and ends it if it does not.
inline void stop_program(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(10000)) process.kill();
    process.waitForFinished(5000);
}

// Starts the program in `process` with the arguments; the error channel is
// the test's own.
inline void start_program(QProcess& process, const QStringList& arguments = {},
                          QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel) {
    process.setProcessChannelMode(channels);
    process.start(program_path(), arguments);
}

// The program in an environment of the test's choosing, ended with the test.
class ProgramProcess {
public:
    explicit ProgramProcess(const QProcessEnvironment& environment) { process_.setProcessEnvironment(environment); }
    ~ProgramProcess() { stop_program(process_); }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    QProcess& process() { return process_; }
    void start(const QStringList& arguments = {}) { start_program(process_, arguments); }

private:
    QProcess process_;
};
