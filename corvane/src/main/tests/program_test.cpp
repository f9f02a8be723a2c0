// The real program: it starts from its executable, opens the mailbox window
// on the mail server named by ZORVIK_MAIL_SERVER and shows it; a second
// launch hands over to it and ends with exit code 0, and the mailto: link of
// a later launch reaches the mailbox page's deep-link listener. Launches to an
// instance that does not answer end within a minute.

#include "testing/home.h"
#include "testing/loopback_server.h"
#include "testing/program.h"
#include "testing/program_waiting.h"
#include "testing/waiting.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <memory>
#include <vector>

namespace {

// Reports whether the page is visible, at load and on every change; listens
// for links handed over by later launches and reports what it hears.
const QByteArray mailbox_page = R"HTML(<!doctype html>
<html><head><title>Mailbox</title><script>
const report = () => { new Image().src = "/visibility?" + document.visibilityState; };
document.addEventListener("visibilitychange", report);
window.addEventListener("load", report);
const send = (path, value) => { new Image().src = path + "?" + encodeURIComponent(JSON.stringify(value)); };
window.__ZORVIK__.deepLink.onOpenUrl(urls => send("/opened", urls))
  .then(() => send("/listening", "yes"), error => send("/listening", String(error)));
</script></head><body>Mailbox</body></html>)HTML";

// The decoded JSON texts of the requests to `path` ("<path>?<JSON>"), in order.
QStringList reported(const LoopbackServer& server, const QString& path) {
    QStringList values;
    for (const QString& request : server.requests()) {
        if (request.startsWith(path + "?")) {
            values << QUrl::fromPercentEncoding(request.mid(path.size() + 1).toUtf8());
        }
    }
    return values;
}

using Program = ProgramProcess;

TEST(Program, StartsAndShowsTheMailboxWindow) {
    // The mail host (whose pages the capabilities admit) is a local HTTPS server.
    LoopbackServer server(LoopbackServer::Transport::Tls);
    ASSERT_TRUE(server.listening());
    server.set_page("/dashboard/mail", mailbox_page);
    server.set_page("/visibility", "");
    server.set_page("/listening", "");
    server.set_page("/opened", "");

    QTemporaryDir home;
    QProcessEnvironment environment = program_environment(home.path());
    environment.insert("ZORVIK_MAIL_SERVER", QStringLiteral("https://mail.zorvik.example/"));
    map_mail_host_to(environment, server.port());

    Program first(environment);
    first.start();
    ASSERT_TRUE(first.process().waitForStarted(10000));
    ASSERT_TRUE(wait_while_running(
        first.process(), [&] { return server.count("/dashboard/mail") >= 1; }, 90000))
        << "the mailbox page was never requested";
    ASSERT_TRUE(wait_while_running(
        first.process(), [&] { return server.requests().contains("/visibility?visible"); }, 60000))
        << server.requests().join(", ").toStdString();
    EXPECT_EQ(first.process().state(), QProcess::Running);

    // A second launch hands over and ends with 0 before it builds a window.
    Program second(environment);
    second.start({QStringLiteral("--some-option")});
    ASSERT_TRUE(second.process().waitForFinished(30000));
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_EQ(server.count("/dashboard/mail"), 1);
    EXPECT_EQ(first.process().state(), QProcess::Running);

    // The mail host's page may listen for handed-over links; a later launch
    // with a mailto: link reaches it, and the page stays where it is.
    ASSERT_TRUE(wait_while_running(
        first.process(), [&] { return !reported(server, "/listening").isEmpty(); }, 60000))
        << server.requests().join(", ").toStdString();
    EXPECT_EQ(reported(server, "/listening"), QStringList{"\"yes\""});
    Program linked(environment);
    linked.start({QStringLiteral("mailto:ann@example.org?subject=Lunch")});
    ASSERT_TRUE(linked.process().waitForFinished(30000));
    EXPECT_EQ(linked.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(linked.process().exitCode(), 0);
    ASSERT_TRUE(wait_while_running(
        first.process(), [&] { return !reported(server, "/opened").isEmpty(); }, 60000))
        << server.requests().join(", ").toStdString();
    EXPECT_EQ(reported(server, "/opened"), QStringList{R"(["mailto:ann@example.org?subject=Lunch"])"});
    EXPECT_EQ(server.count("/dashboard/mail"), 1);
    EXPECT_EQ(first.process().state(), QProcess::Running);
}

// When the application cannot be built, the program says so in its own words
// on standard error, opens nothing and does not end with 0.
TEST(Program, ReportsAStartThatCannotBuildTheApplication) {
    LoopbackServer server(LoopbackServer::Transport::Plain);
    ASSERT_TRUE(server.listening());
    server.set_page("/dashboard/mail", mailbox_page);

    QTemporaryDir home;
    // A socket path longer than a local socket address can hold.
    const QString long_runtime = home.path() + "/" + QString(150, QLatin1Char('r'));
    QDir(home.path()).mkpath(long_runtime);
    QFile::setPermissions(long_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment base = program_environment(home.path());
    base.insert("ZORVIK_MAIL_SERVER", QStringLiteral("http://127.0.0.1:%1/").arg(server.port()));

    QProcessEnvironment no_display = base;
    no_display.remove("DISPLAY");
    no_display.remove("WAYLAND_DISPLAY");
    no_display.insert("QT_QPA_PLATFORM", "xcb");
    QProcessEnvironment unusable_runtime_folder = base;
    unusable_runtime_folder.insert("XDG_RUNTIME_DIR", long_runtime);

    const struct {
        const char* situation;
        QProcessEnvironment environment;
    } cases[] = {{"no display", no_display}, {"unusable runtime folder", unusable_runtime_folder}};
    for (const auto& c : cases) {
        QProcess program;
        program.setProcessEnvironment(c.environment);
        program.start(program_path(), {});
        ASSERT_TRUE(program.waitForFinished(60000)) << c.situation;
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << c.situation;
        EXPECT_EQ(program.exitCode(), 1) << c.situation << ": " << errors.toStdString();
        const QStringList lines = errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty()) << c.situation;
        EXPECT_TRUE(lines.last().startsWith(QStringLiteral("Zorvik Mail could not start: ")))
            << c.situation << ": " << errors.toStdString();
        EXPECT_GT(lines.last().size(), QStringLiteral("Zorvik Mail could not start: ").size());
    }
    EXPECT_EQ(server.count("/dashboard/mail"), 0);
}

// A running instance that does not answer (stopped, as a stuck main thread
// would be) and dozens of launches at once, more than its listen backlog
// holds: each ends within about a minute, with exit code 1 and one line that
// names the instance.
TEST(Program, LaunchesToAnInstanceThatDoesNotAnswerEndWithinAMinute) {
    // The mail server's page does not matter here: a local server answers.
    LoopbackServer server(LoopbackServer::Transport::Plain);
    QTemporaryDir home;
    QProcessEnvironment environment = program_environment(home.path());
    environment.insert("ZORVIK_MAIL_SERVER", QStringLiteral("http://127.0.0.1:%1/").arg(server.port()));
    Program stuck(environment);
    stuck.start();
    const QString socket = home.path() + "/runtime/io.zorvik.mail.socket";
    ASSERT_TRUE(wait_until([&] { return QFile::exists(socket); }, 60000));
    const auto stuck_id = static_cast<pid_t>(stuck.process().processId());
    ASSERT_EQ(::kill(stuck_id, SIGSTOP), 0);

    QElapsedTimer elapsed;
    elapsed.start();
    std::vector<std::unique_ptr<QProcess>> launches;
    for (int index = 0; index < 64; ++index) {
        launches.push_back(std::make_unique<QProcess>());
        launches.back()->setProcessEnvironment(environment);
        launches.back()->start(program_path(), {QStringLiteral("mailto:ann%1@example.org").arg(index)});
    }
    const QString line = "Zorvik Mail could not start: The running instance did not answer at " + socket + ".";
    for (auto& launch : launches) {
        ASSERT_TRUE(launch->waitForFinished(std::max<qint64>(90000 - elapsed.elapsed(), 0))) << "a launch still waits";
        EXPECT_EQ(launch->exitCode(), 1);
        EXPECT_EQ(QString::fromLocal8Bit(launch->readAllStandardError()).trimmed(), line);
    }
    EXPECT_GE(elapsed.elapsed(), 55000);
    ::kill(stuck_id, SIGCONT);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
