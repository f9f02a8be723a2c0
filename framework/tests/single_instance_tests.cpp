// Single instance between real processes: hand-over of arguments and working
// directory, a stale socket, and launches racing each other.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "testing/byte_launch.h"

#include <memory>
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

    QProcess* start_first() {
        auto process = std::make_unique<QProcess>();
        process->start(helper, {});
        if (!process->waitForReadyRead(10000) || process->readLine().trimmed() != "first") return nullptr;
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

}  // namespace
