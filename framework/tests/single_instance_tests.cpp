// Single instance between real processes: hand-over of arguments and working
// directory, a stale socket, launches racing each other, an instance that
// quits or does not answer, and messages of another version.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include "testing/byte_launch.h"

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace {

const QString helper = QStringLiteral(ZORVIK_BINARY_DIR "/framework/tests/framework_instance_helper");

class SingleInstanceTest : public testing::Test {
protected:
    void TearDown() override {
        for (auto& process : running) {
            process->kill();
            process->waitForFinished();
        }
    }

    void SetUp() override { qputenv("INSTANCE_FOLDER", runtime.path().toLocal8Bit()); }

    QProcess* start_first(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->start(helper, {});
        const bool said = process->waitForReadyRead(10000);
        const QByteArray line = process->readLine().trimmed();
        if (!said || line != "first") {
            // What it said instead, for the failure.
            std::fprintf(stderr, "The first instance said \"%s\"%s; on standard error: %s\n", line.constData(),
                         said ? "" : " (nothing within 10 s)", process->readAllStandardError().constData());
            return nullptr;
        }
        running.push_back(std::move(process));
        return running.back().get();
    }

    // A later launch: returns its exit code and what it printed.
    std::pair<int, QByteArray> launch(const QStringList& arguments, const QString& folder,
                                      const QProcessEnvironment& environment = without_tokens()) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(folder);
        process.start(helper, arguments);
        process.waitForFinished(15000);
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput()};
    }

    static QProcessEnvironment without_tokens() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
        return environment;
    }

    static QJsonObject next_launch(QProcess* first) {
        if (!first->canReadLine() && !first->waitForReadyRead(10000)) return {};
        return QJsonDocument::fromJson(first->readLine()).object();
    }

    QString socket_path() const { return runtime.path() + "/org.example.instancetest.socket"; }

    QTemporaryDir runtime;
    QTemporaryDir elsewhere;
    std::vector<std::unique_ptr<QProcess>> running;
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsOverItsArgumentsAndFolderAndExitsZero) {
    QProcess* first = start_first();
    ASSERT_NE(first, nullptr);
    const auto [code, output] =
        launch({QStringLiteral("--flag"), QStringLiteral("mailto:a@example.org"), QStringLiteral("spaced name.txt")},
               elsewhere.path());
    EXPECT_EQ(code, 0);
    EXPECT_EQ(output.trimmed(), "handed over");
    const QJsonObject received = next_launch(first);
    EXPECT_EQ(received.value(QStringLiteral("arguments")).toArray(),
              QJsonArray({helper, QStringLiteral("--flag"), QStringLiteral("mailto:a@example.org"),
                          QStringLiteral("spaced name.txt")}));
    EXPECT_EQ(received.value(QStringLiteral("cwd")).toString(), QFileInfo(elsewhere.path()).canonicalFilePath());
    EXPECT_EQ(received.value(QStringLiteral("token")).toString(), QString());

    // Only this user may connect.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(runtime.path() + "/org.example.instancetest.socket").constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);
}

// Reads the process's lines until one is `wanted`; false when it ends first.
bool read_until(QProcess& process, const QByteArray& wanted) {
    for (;;) {
        while (process.canReadLine()) {
            if (process.readLine().trimmed() == wanted) return true;
        }
        if (!process.waitForReadyRead(10000)) return false;
    }
}

// A message as a later launch frames it: its length, then the body.
QByteArray framed(const QByteArray& body) {
    QByteArray message(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), message.data());
    return message + body;
}

QProcessEnvironment with(QProcessEnvironment environment, const char* name, int value) {
    environment.insert(QString::fromLatin1(name), QString::number(value));
    return environment;
}

// File names are bytes: a later launch in a folder with a Latin-1 name, with
// a Latin-1 and a broken UTF-8 argument and one holding every byte but NUL,
// hands over exactly those bytes.
TEST_F(SingleInstanceTest, ALaterLaunchHandsOverBytesThatAreNotUtf8) {
    QProcess* first = start_first();
    ASSERT_NE(first, nullptr);
    const QByteArray folder = QFile::encodeName(QFileInfo(elsewhere.path()).canonicalFilePath()) + "/dossier \xe9t\xe9";
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    QByteArray every_byte;
    for (int value = 1; value < 256; ++value) every_byte.append(static_cast<char>(value));
    const QByteArrayList arguments = {"caf\xe9.txt", "bad\xc3(.txt", every_byte};

    QProcess later;
    later.setProcessEnvironment(without_tokens());
    start_with_bytes(later, helper, arguments, folder);
    ASSERT_TRUE(later.waitForFinished(15000));
    EXPECT_EQ(later.exitCode(), 0);
    EXPECT_EQ(later.readAllStandardOutput().trimmed(), "handed over");

    const QJsonObject received = next_launch(first);
    QJsonArray expected{helper};
    for (const QByteArray& argument : arguments) expected.append(QString::fromLatin1(argument));
    EXPECT_EQ(received.value(QStringLiteral("arguments")).toArray(), expected);
    EXPECT_EQ(received.value(QStringLiteral("cwd")).toString(), QString::fromLatin1(folder));
}

TEST_F(SingleInstanceTest, ALaterLaunchHandsOverTheDesktopsActivationToken) {
    QProcess* first = start_first();
    ASSERT_NE(first, nullptr);
    struct Case {
        const char* wayland;  // XDG_ACTIVATION_TOKEN
        const char* x11;      // DESKTOP_STARTUP_ID
        const char* expected;
    };
    const Case cases[] = {
        {"wayland-token", nullptr, "wayland-token"},
        {nullptr, "x11-startup_TIME123", "x11-startup_TIME123"},
        {"wayland-token", "x11-startup_TIME123", "wayland-token"},
        {nullptr, nullptr, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.expected);
        QProcessEnvironment environment = without_tokens();
        if (test.wayland) environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QString::fromUtf8(test.wayland));
        if (test.x11) environment.insert(QStringLiteral("DESKTOP_STARTUP_ID"), QString::fromUtf8(test.x11));
        EXPECT_EQ(launch({QStringLiteral("again")}, elsewhere.path(), environment).first, 0);
        EXPECT_EQ(next_launch(first).value(QStringLiteral("token")).toString(), QString::fromUtf8(test.expected));
    }
}

TEST_F(SingleInstanceTest, ASocketLeftByAnEndedInstanceIsReplaced) {
    QProcess* gone = start_first();
    ASSERT_NE(gone, nullptr);
    gone->kill();  // no clean-up: the socket file stays behind
    gone->waitForFinished();
    ASSERT_TRUE(QFileInfo::exists(runtime.path() + "/org.example.instancetest.socket"));

    QProcess* first = start_first();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(launch({QStringLiteral("again")}, elsewhere.path()).first, 0);
    EXPECT_EQ(next_launch(first).value(QStringLiteral("arguments")).toArray().last().toString(),
              QStringLiteral("again"));
}

TEST_F(SingleInstanceTest, LaunchesStartedTogetherFindOneFirstInstance) {
    std::vector<std::unique_ptr<QProcess>> launches;
    for (int index = 0; index < 5; ++index) {
        launches.push_back(std::make_unique<QProcess>());
        launches.back()->start(helper, {QString::number(index)});
    }
    int firsts = 0;
    int handed_over = 0;
    QProcess* first = nullptr;
    for (auto& process : launches) {
        process->waitForReadyRead(15000);
        const QByteArray line = process->readLine().trimmed();
        if (line == "first") {
            ++firsts;
            first = process.get();
        } else if (line == "handed over" && process->waitForFinished(15000) && process->exitCode() == 0) {
            ++handed_over;
        }
    }
    EXPECT_EQ(firsts, 1);
    EXPECT_EQ(handed_over, 4);
    if (first != nullptr) {
        int received = 0;
        while (received < 4 && !next_launch(first).isEmpty()) ++received;
        EXPECT_EQ(received, 4);
    }
    for (auto& process : launches) running.push_back(std::move(process));
}

// Once the running instance begins to quit, a later launch waits for it to
// end and then starts as the first instance; when the instance takes longer
// than the launch's patience, the launch ends with the line that names it.
TEST_F(SingleInstanceTest, ALaunchWhileTheInstanceQuitsWaitsForItsEndAndStartsFirst) {
    const struct {
        int wind_down_ms;
        int patience_ms;
        bool starts_first;
    } cases[] = {{2000, 20000, true}, {20000, 2000, false}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.wind_down_ms);
        QProcess* quitting =
            start_first(with(QProcessEnvironment::systemEnvironment(), "INSTANCE_WIND_DOWN_MS", test.wind_down_ms));
        ASSERT_NE(quitting, nullptr);
        quitting->write("quit\n");
        ASSERT_TRUE(read_until(*quitting, "quitting"));

        QProcess later;
        later.setProcessEnvironment(with(without_tokens(), "INSTANCE_PATIENCE_MS", test.patience_ms));
        QElapsedTimer waited;
        waited.start();
        later.start(helper, {QStringLiteral("own")});
        if (test.starts_first) {
            ASSERT_TRUE(later.waitForReadyRead(test.patience_ms + 10000));
            EXPECT_EQ(later.readLine().trimmed(), "first");
            // It did not start before the quitting one had ended.
            EXPECT_TRUE(quitting->waitForFinished(500));
            // It listens now: the next launch hands over to it.
            EXPECT_EQ(launch({QStringLiteral("next")}, elsewhere.path()).first, 0);
            later.write("quit\n");
            EXPECT_TRUE(later.waitForFinished(10000));
        } else {
            ASSERT_TRUE(later.waitForFinished(test.patience_ms + 10000));
            EXPECT_EQ(later.exitCode(), 3);
            EXPECT_EQ(later.readAllStandardOutput().trimmed(),
                      "error: The running instance did not answer at " + socket_path().toUtf8() + ".");
            EXPECT_GE(waited.elapsed(), test.patience_ms);
        }
        quitting->kill();
        quitting->waitForFinished();
    }
}

// Whether a launch has connected to the instance listening in `folder`: its
// connection shows in the system's table of local sockets under the name the
// socket was made with (Qt makes it in a private folder inside and then moves
// it), taken by the instance or not; the listening socket is the one marked
// as accepting.
bool launch_connected(const QString& folder) {
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly)) return false;
    const QByteArray inside = QFile::encodeName(folder) + '/';
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 8 && fields[7].startsWith(inside) && fields[3] != "00010000") return true;
    }
    return false;
}

// A launch that reaches the running instance in the same turn of its event
// loop as a quit (its main thread busy, as with a page at work) is either
// taken before the quit is decided, or left unanswered by the instance that
// quits: it then waits for that one to end and starts as the next instance.
// The instance that has decided to quit never takes it. Each kind of quit,
// many times, with the quit a little later each time.
TEST_F(SingleInstanceTest, ALaunchMeetingAQuitIsTakenBeforeItOrStartsTheNextInstance) {
    const struct {
        const char* kind;
        QByteArray decided;
        bool window;
        std::function<void(QProcess&)> quit;
    } kinds[] = {
        {"a signal", "decided end_of_session", false,
         [](QProcess& process) { ::kill(static_cast<pid_t>(process.processId()), SIGTERM); }},
        {"the menu's Quit", "decided person_asked", false,
         [](QProcess& process) {
             process.write("quit\n");
             process.waitForBytesWritten(10000);
         }},
        {"the last window's close", "decided person_asked", true,
         [](QProcess& process) {
             process.write("close\n");
             process.waitForBytesWritten(10000);
         }},
    };
    constexpr int runs = 16;
    for (const auto& kind : kinds) {
        int taken_before = 0;
        int started_next = 0;
        for (int run = 0; run < runs; ++run) {
            SCOPED_TRACE(std::string(kind.kind) + ", run " + std::to_string(run));
            QProcessEnvironment environment = with(QProcessEnvironment::systemEnvironment(), "INSTANCE_BUSY_MS", 40);
            if (kind.window) environment.insert(QStringLiteral("INSTANCE_WINDOW"), QStringLiteral("1"));
            QProcess* quitting = start_first(environment);
            ASSERT_NE(quitting, nullptr);

            const QString file = QStringLiteral("message-%1.eml").arg(run);
            QProcess later;
            later.setProcessEnvironment(without_tokens());
            later.setWorkingDirectory(elsewhere.path());
            later.start(helper, {file});
            ASSERT_TRUE(later.waitForStarted(10000));
            // Once the launch has connected (and sent its message), the quit
            // comes a little later in each run: over two turns of the loop.
            QElapsedTimer waited;
            waited.start();
            while (!launch_connected(runtime.path()) && waited.elapsed() < 10000) QThread::msleep(1);
            QThread::msleep(static_cast<unsigned long>(run * 5));
            kind.quit(*quitting);

            ASSERT_TRUE(later.waitForReadyRead(30000));
            const QByteArray role = later.readLine().trimmed();
            ASSERT_TRUE(quitting->waitForFinished(30000));
            const QList<QByteArray> said = quitting->readAllStandardOutput().split('\n');
            const qsizetype decided = said.indexOf(kind.decided);
            ASSERT_GE(decided, 0) << said.join(' ').toStdString();
            qsizetype taken = -1;
            for (qsizetype index = 0; index < said.size(); ++index) {
                if (said[index].contains(file.toLatin1())) taken = index;
            }
            if (role == "handed over") {
                ++taken_before;
                EXPECT_GE(taken, 0);
                EXPECT_LT(taken, decided) << "the launch was taken after the quit was decided";
                EXPECT_TRUE(later.waitForFinished(10000));
                EXPECT_EQ(later.exitCode(), 0);
            } else {
                ++started_next;
                EXPECT_EQ(role, "first");
                EXPECT_EQ(taken, -1);
                // It listens: the next launch hands over to it.
                EXPECT_EQ(launch({QStringLiteral("next")}, elsewhere.path()).first, 0);
                later.write("quit\n");
                EXPECT_TRUE(later.waitForFinished(10000));
            }
        }
        std::printf("%s: %d taken before the quit, %d started as the next instance\n", kind.kind, taken_before,
                    started_next);
    }
}

// A running instance that does not answer (stopped, as a stuck main thread
// would be) and many launches at once: its listen backlog fills up and a
// hand-over larger than the socket's buffer cannot be sent, yet every launch
// ends by its deadline with the line that names the instance.
TEST_F(SingleInstanceTest, LaunchesToAnInstanceThatDoesNotAnswerEndByTheirDeadline) {
    constexpr int patience_ms = 3000;
    QProcess* stopped = start_first();
    ASSERT_NE(stopped, nullptr);
    ASSERT_EQ(::kill(static_cast<pid_t>(stopped->processId()), SIGSTOP), 0);

    const QProcessEnvironment environment = with(without_tokens(), "INSTANCE_PATIENCE_MS", patience_ms);
    std::vector<std::unique_ptr<QProcess>> launches;
    const auto start_launch = [&](const QStringList& arguments) {
        launches.push_back(std::make_unique<QProcess>());
        launches.back()->setProcessEnvironment(environment);
        launches.back()->start(helper, arguments);
    };
    QElapsedTimer elapsed;
    elapsed.start();
    // A few thousand file names: more than the socket takes before the
    // instance reads. It goes first, so that it finds room in the backlog.
    start_launch(QStringList(3000, QString(200, QLatin1Char('f'))));
    QProcess& large = *launches.back();
    ASSERT_TRUE(large.waitForStarted(10000));
    QThread::msleep(500);
    for (int index = 0; index < 80; ++index) start_launch({QString::number(index)});

    const QByteArray line = "error: The running instance did not answer at " + socket_path().toUtf8() + ".";
    for (auto& process : launches) {
        ASSERT_TRUE(process->waitForFinished(patience_ms + 30000)) << "a launch still waits";
        EXPECT_EQ(process->exitCode(), 3);
        EXPECT_EQ(process->readAllStandardOutput().trimmed(), line);
    }
    EXPECT_LT(elapsed.elapsed(), patience_ms + 30000);
    ::kill(static_cast<pid_t>(stopped->processId()), SIGCONT);
}

// An instance takes only a message of its own version; a launch that meets an
// instance of another version says that the running one must be restarted.
TEST_F(SingleInstanceTest, AMessageOfAnotherVersionIsRefusedAndItsLaunchSaysToRestart) {
    QProcess* first = start_first();
    ASSERT_NE(first, nullptr);
    for (const QByteArray& body :
         {QByteArray(R"({"version":1,"arguments":["cHJvZw==","b2xk"],"workingDirectory":"L3RtcA=="})"),
          QByteArray(R"({"arguments":["cHJvZw==","b2xk"],"workingDirectory":"L3RtcA=="})"),
          QByteArray(R"(["a message of a later version"])")}) {
        SCOPED_TRACE(body.toStdString());
        QLocalSocket older;
        older.connectToServer(socket_path());
        ASSERT_TRUE(older.waitForConnected(5000));
        older.write(framed(body));
        ASSERT_TRUE(older.waitForReadyRead(5000));
        EXPECT_EQ(older.readAll(), "v");
    }
    // None of them reached the instance: the next launch it hears of is this one.
    EXPECT_EQ(launch({QStringLiteral("current")}, elsewhere.path()).first, 0);
    EXPECT_EQ(next_launch(first).value(QStringLiteral("arguments")).toArray().last().toString(),
              QStringLiteral("current"));
    first->kill();
    first->waitForFinished();

    // An instance of another version answers so.
    QLocalServer other_version;
    QLocalServer::removeServer(socket_path());
    ASSERT_TRUE(other_version.listen(socket_path()));
    QProcess later;
    later.setProcessEnvironment(without_tokens());
    later.start(helper, {QStringLiteral("newer")});
    ASSERT_TRUE(other_version.waitForNewConnection(10000));
    QLocalSocket* connection = other_version.nextPendingConnection();
    ASSERT_TRUE(connection->waitForReadyRead(5000));
    connection->write("v");
    connection->flush();
    ASSERT_TRUE(later.waitForFinished(10000));
    EXPECT_EQ(later.exitCode(), 3);
    EXPECT_EQ(later.readAllStandardOutput().trimmed(),
              "error: The running instance at " + socket_path().toUtf8() +
                  " is another version of this program and must be restarted.");
}

}  // namespace
