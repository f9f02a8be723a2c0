// Closing the last viewer window of the real program while it saves a large
// attachment: the program ends with exit code 0, the saved file is whole or
// absent, and no temporary file stays in the download folder.

#include "msg/tests/msg_fixture.h"
#include "testing/home.h"
#include "testing/loopback_server.h"
#include "testing/private_bus.h"
#include "testing/program.h"
#include "testing/program_waiting.h"
#include "testing/waiting.h"
#include "testing/x11_windows.h"
#include "viewer/tests/devtools_client.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// 100 << 20 is 104,857,600 bytes. The size has to keep the save running long enough for the window
// to be closed in the middle of it, and the final size check compares against the same value.
constexpr std::size_t attachment_bytes = std::size_t{100} << 20;

// The QFile destructor closes the file, so the bytes are flushed by the time the helper returns.
void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Hidden and system entries are listed too, so a dot-named temporary file cannot escape the final
// check. A folder that does not exist gives an empty list, just like an empty one.
QStringList folder_entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

TEST(ViewerQuit, ClosingTheLastWindowWhileAnAttachmentIsSavedKeepsItWholeOrAbsent) {
    PrivateBus bus;
    QTemporaryDir home;
    const QString folder = home.path() + "/Saved mail";
    QDir(home.path()).mkpath("Saved mail");
    QDir(home.path()).mkpath("config/io.zorvik.mail");
    // The path goes through a one-element array to get JSON quoting and escaping: ["/x/Saved
    // mail"] loses its first and last character and leaves "/x/Saved mail" with its quotes.
    write(home.path() + "/config/io.zorvik.mail/downloads.json",
          "{\"folder\":" + QJsonDocument(QJsonArray{folder}).toJson(QJsonDocument::Compact).mid(1).chopped(1) + "}");
    QDir(home.path()).mkpath("mail");
    msg::testing::MsgFixture fixture;
    fixture.unicode_property("/", 0x0037, "Site plans")
        .unicode_property("/", 0x0C1A, "Erin")
        .unicode_property("/", 0x5D01, "erin@example.org")
        .attachment(0, msg::Bytes(attachment_bytes, 'p'), "plans.bin", "application/octet-stream");
    const msg::Bytes message = fixture.build();
    write(home.path() + "/mail/plans.msg",
          QByteArray(reinterpret_cast<const char*>(message.data()), static_cast<qsizetype>(message.size())));

    const quint16 debugging_port = free_loopback_port();
    QProcessEnvironment environment = program_environment(home.path());
    environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    environment.insert("ZORVIK_MAIL_SERVER", "https://mail.zorvik.example/");
    environment.insert("QTWEBENGINE_REMOTE_DEBUGGING", QStringLiteral("127.0.0.1:%1").arg(debugging_port));
    // Declared after the bus and the home folder, so it is destroyed before them.
    ProgramProcess program(environment);
    // The message is passed as a relative name, which resolves against this directory.
    program.process().setWorkingDirectory(home.path() + "/mail");
    program.process().setProcessChannelMode(QProcess::SeparateChannels);
    program.process().start(program_path(), {"plans.msg"});
    ASSERT_TRUE(program.process().waitForStarted(10000));

    const DevTools devtools(debugging_port, program.process());
    const auto page = devtools.open(QStringLiteral("app://localhost/email.html"), "Site plans", 120000);
    ASSERT_TRUE(page && page->connected()) << QJsonDocument(devtools.pages()).toJson().toStdString();
    // The button must exist before the click, since querySelector returns null until then and the
    // click would throw in the page.
    ASSERT_TRUE(wait_while_running(program.process(), [&] {
        return page->evaluate("document.querySelectorAll('#files .file button').length").toInt() > 0;
    }));
    page->evaluate("document.querySelector('#files .file button').click()");
    // The save is under way once its file is in the folder; then the window goes.
    ASSERT_TRUE(wait_while_running(
        program.process(), [&] { return !folder_entries(folder).isEmpty(); }, 60000));
    ASSERT_TRUE(close_window_titled(program.process().processId(), QStringLiteral("Site plans")));

    ASSERT_TRUE(program.process().waitForFinished(120000));
    const QString errors = QString::fromLocal8Bit(program.process().readAllStandardError());
    // An exit code is only meaningful after a normal exit, so a crash is reported here separately.
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0) << errors.toStdString();
    EXPECT_FALSE(errors.contains("AddressSanitizer")) << errors.toStdString();
    const QStringList left = folder_entries(folder);
    // A leftover temporary file makes the list differ from both accepted outcomes, whether it lies
    // alone or beside plans.bin.
    EXPECT_TRUE(left.isEmpty() || left == QStringList{"plans.bin"}) << left.join(", ").toStdString();
    if (left == QStringList{"plans.bin"}) {
        EXPECT_EQ(QFileInfo(folder + "/plans.bin").size(), qint64(attachment_bytes));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // QProcess relies on Qt's event handling, so the application object exists before the tests
    // run and outlives them.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
