// The end of the X11 display under a program whose quit goes through the
// door: the program's own quit runs once, after the application heard that
// its loop ends, with the quit decided as the end of a session, or with the
// kind of a quit decided before; the process ends with the status that quit
// returns, where Qt alone would end it with 1. Also when the logging rules
// turn Qt's warnings off: the warning is then not written.

#include "testing/waiting.h"
#include "testing/x_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

namespace {

TEST(QuitOnDisplayEnd, TheProgramsQuitRunsOnceWithTheKindOfTheQuit) {
    const struct {
        const char* stand;
        QByteArray expected;
        QString logging_rules = {};
    } cases[] = {
        {"running", "ready\nquit end_of_session 1\n"},
        {"asking", "ready\nasked: quitting\nquit end_of_session 1\n"},
        {"decided", "ready\nquit person_asked 1\n"},
        {"xlib", "ready\nquit end_of_session 1\n"},
        {"running", "ready\nquit end_of_session 1\n", QStringLiteral("*=false")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stand + (" " + c.logging_rules.toStdString()));
        OwnXServer display;
        ASSERT_TRUE(display.running()) << display.error().toStdString();
        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        display.name_in(environment);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        if (!c.logging_rules.isEmpty()) environment.insert(QStringLiteral("QT_LOGGING_RULES"), c.logging_rules);
        helper.setProcessEnvironment(environment);
        helper.setProcessChannelMode(QProcess::SeparateChannels);
        helper.start(QStringLiteral(DISPLAY_END_HELPER), {QString::fromLatin1(c.stand)});
        ASSERT_TRUE(helper.waitForStarted(10000));
        QByteArray out;
        ASSERT_TRUE(wait_until([&] {
            out += helper.readAllStandardOutput();
            return out.contains("ready\n") || helper.state() == QProcess::NotRunning;
        }));
        ASSERT_EQ(helper.state(), QProcess::Running) << out.toStdString();
        pump(200);

        ASSERT_TRUE(display.end());
        ASSERT_TRUE(helper.waitForFinished(10000));
        out += helper.readAllStandardOutput();
        const QByteArray errors = helper.readAllStandardError();
        EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(helper.exitCode(), 0) << errors.toStdString();
        EXPECT_EQ(out.toStdString(), c.expected.toStdString()) << errors.toStdString();
        EXPECT_EQ(errors.contains("The X11 connection broke"), c.logging_rules.isEmpty()) << errors.toStdString();
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
