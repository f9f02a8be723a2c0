// The program running from an AppImage: after an installed update whose
// prompt is answered "Restart now", it ends and starts again from the
// AppImage with the same arguments, and the new process is the first
// instance: it opens the mailbox window itself.

#include "testing/home.h"
#include "testing/loopback_server.h"
#include "testing/waiting.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <csignal>

namespace {

constexpr QFile::Permissions program_permissions =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup;

bool copy_program(const QString& to) {
    return QFile::copy(QStringLiteral(ZORVIK_RESTART_PROBE), to) && QFile::setPermissions(to, program_permissions);
}

// The AppImage: like the AppImage runtime, it sets APPIMAGE and APPDIR (its
// mount) and starts the program inside.
bool write_appimage(const QString& appimage, const QString& appdir, const QString& program) {
    QFile file(appimage);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(QStringLiteral("#!/bin/sh\nAPPIMAGE='%1' APPDIR='%2' exec '%3' \"$@\"\n")
                   .arg(appimage, appdir, program)
                   .toLocal8Bit());
    file.close();
    return file.setPermissions(program_permissions);
}

// The environment of a running process, by variable name.
QMap<QByteArray, QByteArray> environment_of(pid_t process) {
    QFile file(QStringLiteral("/proc/%1/environ").arg(process));
    QMap<QByteArray, QByteArray> variables;
    if (!file.open(QIODevice::ReadOnly)) return variables;
    for (const QByteArray& entry : file.readAll().split('\0')) {
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0) variables.insert(entry.left(equals), entry.mid(equals + 1));
    }
    return variables;
}

// Whether a process runs (a process that ended but was not reaped yet does not).
bool running(pid_t process) {
    QFile status(QStringLiteral("/proc/%1/stat").arg(process));
    if (!status.open(QIODevice::ReadOnly)) return false;
    const QByteArray fields = status.readAll();
    const qsizetype after_name = fields.lastIndexOf(')');
    return after_name > 0 && fields.mid(after_name + 2, 1) != "Z";
}

// The launches the program noted: its process id, then its arguments.
QList<QStringList> launches(const QString& folder) {
    QFile file(folder + "/launches");
    QList<QStringList> noted;
    if (!file.open(QIODevice::ReadOnly)) return noted;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty()) noted << QString::fromUtf8(line).split(QLatin1Char('\t'));
    }
    return noted;
}

TEST(ProgramFromAnAppImage, RestartsAsTheFirstInstanceWithTheSameArguments) {
    LoopbackServer server(LoopbackServer::Transport::Tls);
    ASSERT_TRUE(server.listening());
    server.set_page("/dashboard/mail", "<!doctype html><title>Mailbox</title>Mailbox");

    QTemporaryDir home;
    QTemporaryDir appimage_folder;
    ASSERT_TRUE(home.isValid() && appimage_folder.isValid());
    const QString folder = appimage_folder.path();
    const QString appimage = folder + "/Zorvik_Mail.AppImage";
    const QString appdir = folder + "/AppDir";
    const QString mounted = appdir + "/usr/bin/zorvik-mail";
    ASSERT_TRUE(QDir(folder).mkpath("AppDir/usr/bin"));
    ASSERT_TRUE(write_appimage(appimage, appdir, mounted));
    ASSERT_TRUE(copy_program(mounted));
    QFile marker(folder + "/install-once");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();

    QProcessEnvironment environment = program_environment(home.path());
    environment.insert("ZORVIK_MAIL_SERVER", QStringLiteral("https://mail.zorvik.example/"));
    map_mail_host_to(environment, server.port());
    environment.insert("APPIMAGE", appimage);
    environment.insert("APPDIR", appdir);
    // What the AppImage's start script and the desktop add for this launch.
    environment.insert("ARGV0", "./Zorvik_Mail.AppImage");
    environment.insert("OWD", folder);
    const QString system_path = environment.value("PATH", "/usr/bin:/bin");
    environment.insert("PATH", appdir + "/usr/bin:" + system_path);
    environment.insert("LD_LIBRARY_PATH", appdir + "/usr/lib");
    environment.insert("XDG_ACTIVATION_TOKEN", "used-by-the-first-launch");

    const QStringList arguments = {"mailto:ann@example.org?subject=After%20the%20update", "--from-the-test"};
    QProcess first;
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(mounted, arguments);
    ASSERT_TRUE(first.waitForStarted(10000));
    const auto first_process = static_cast<pid_t>(first.processId());

    // The update is "installed" a second after the set-up step, the prompt
    // answered, and the program ends to start again.
    ASSERT_TRUE(first.waitForFinished(120000)) << "the program did not end for its restart";
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    const int requests_before = server.count("/dashboard/mail");

    ASSERT_TRUE(wait_until([&] { return launches(folder).size() >= 2; }, 60000)) << "the program did not start again";
    const QList<QStringList> noted = launches(folder);
    ASSERT_EQ(noted.size(), 2);
    EXPECT_EQ(noted[0].mid(1), arguments);
    EXPECT_EQ(noted[1].mid(1), arguments);
    const pid_t restarted = noted[1][0].toInt();
    ASSERT_GT(restarted, 0);
    EXPECT_EQ(noted[0][0].toInt(), first_process);
    EXPECT_NE(restarted, first_process);

    // The new process opens the mailbox window with the launch's link: it is
    // the first instance, not one that handed its launch over and ended.
    EXPECT_TRUE(wait_until([&] { return server.count("/dashboard/mail") > requests_before; }, 90000))
        << server.requests().join(", ").toStdString();
    EXPECT_TRUE(server.requests().last().startsWith("/dashboard/mail?mailto="))
        << server.requests().last().toStdString();
    EXPECT_TRUE(running(restarted)) << "the restarted program is not running";
    // Only what the new AppImage set itself refers to its mount.
    const QMap<QByteArray, QByteArray> handed_over = environment_of(restarted);
    EXPECT_EQ(handed_over.value("APPDIR"), appdir.toLocal8Bit());
    for (const char* gone : {"ARGV0", "OWD", "LD_LIBRARY_PATH", "XDG_ACTIVATION_TOKEN"})
        EXPECT_FALSE(handed_over.contains(gone)) << gone << "=" << handed_over.value(gone).toStdString();
    EXPECT_EQ(handed_over.value("PATH"), system_path.toLocal8Bit());
    EXPECT_FALSE(QFile::exists(folder + "/install-once"));

    ::kill(restarted, SIGTERM);
    EXPECT_TRUE(wait_until([&] { return !running(restarted); }, 30000));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
