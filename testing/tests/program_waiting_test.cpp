// A wait for what a program does ends as soon as the program has ended, and
// says how it ended and what it wrote; what the program did just before its
// end still counts.

#include "testing/program_waiting.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Each case waits up to a minute on a condition that never holds, so a failure within ten seconds
// comes from the program's end or its failed start, not from the time running out.
TEST(WaitWhileRunning, AProgramThatEndedOrNeverStartedFailsTheWaitAtOnce) {
    const struct {
        const char* program;
        QStringList arguments;
        std::vector<std::string> said;
    } cases[] = {
        {"/bin/sh",
         {"-c", "echo could not connect to display >&2; exit 3"},
         {"exit code 3", "could not connect to display"}},
        {"/bin/sh", {"-c", "kill -KILL $$"}, {"signal 9", "it wrote nothing"}},
        {"/nonexistent/zorvik-mail", {}, {"did not start"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + (" " + c.arguments.join(' ').toStdString()));
        QProcess program;
        program.setProcessChannelMode(QProcess::SeparateChannels);
        program.start(QString::fromLatin1(c.program), c.arguments);
        QElapsedTimer timer;
        timer.start();
        const ::testing::AssertionResult waited = wait_while_running(
            program, [] { return false; }, 60000);
        EXPECT_FALSE(waited);
        EXPECT_LT(timer.elapsed(), 10000);
        // Each phrase must occur somewhere in the message: for the first case both the exit code
        // and what the shell wrote to standard error.
        for (const std::string& words : c.said) EXPECT_NE(std::string(waited.message()).find(words), std::string::npos);
    }
}

TEST(WaitWhileRunning, WhatTheProgramDidBeforeItsEndCounts) {
    QTemporaryDir folder;
    const QString done = folder.path() + "/done";
    QProcess program;
    // With sh -c the argument after the command text becomes $0, so the path needs no quoting into
    // the script.
    program.start(QStringLiteral("/bin/sh"), {"-c", "sleep 0.3; touch \"$0\"", done});
    // The file appears just before the shell exits. A wait that noticed the end and did not test
    // the condition once more could fail here.
    EXPECT_TRUE(wait_while_running(
        program, [&] { return QFile::exists(done); }, 60000));
}

TEST(WaitWhileRunning, ARunningProgramRunsOutOfTime) {
    QProcess program;
    program.start(QStringLiteral("sleep"), {"30"});
    // 300 ms against a sleep of 30 seconds: the time decides here, not the program's end.
    const ::testing::AssertionResult waited = wait_while_running(
        program, [] { return false; }, 300);
    EXPECT_FALSE(waited);
    EXPECT_NE(std::string(waited.message()).find("still running"), std::string::npos) << waited.message();
    // Ended and waited for here, so that the QProcess is not destroyed with its program still
    // running.
    program.kill();
    program.waitForFinished();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
