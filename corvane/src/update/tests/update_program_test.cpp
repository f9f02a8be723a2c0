// The program running from an AppImage: after an installed update whose
// prompt is answered "Restart now", it ends and starts again from the
// AppImage with the same arguments, and the new process is the first
// instance: it opens the mailbox window itself. It does so whatever windows
// are open, also when the folder it was started from is gone, before the
// launch or after it (then in the home folder), and when signals that end a
// program come once the quit is decided; a mailbox page with unsent text asks
// first, and its Cancel keeps the program with that page's window and the
// viewer's, and the program then quits without a restart.

#include "testing/home.h"
#include "testing/loopback_server.h"
#include "testing/program_waiting.h"
#include "testing/signal_stream.h"
#include "testing/waiting.h"
#include "testing/x11_windows.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <csignal>
#include <optional>
#include <vector>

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

// The program copied into an AppImage of its own in a temporary folder, with
// the environment the AppImage runtime and the desktop give it.
class AppImageProgram {
public:
    explicit AppImageProgram(quint16 server_port) {
        const QString folder = appimage_folder_.path();
        appimage_ = folder + "/Zorvik_Mail.AppImage";
        const QString appdir = folder + "/AppDir";
        mounted_ = appdir + "/usr/bin/zorvik-mail";
        // The message readers beside the program, where it looks for them.
        ready_ = QDir(folder).mkpath("AppDir/usr/bin") && QDir(folder).mkpath("AppDir/usr/lib/zorvik-mail") &&
                 write_appimage(appimage_, appdir, mounted_) && copy_program(mounted_) &&
                 QFile::copy(QStringLiteral(ZORVIK_READER_MODULE),
                             appdir + "/usr/lib/zorvik-mail/libzorvik-mail-readers.so");
        environment_ = program_environment(home_.path());
        environment_.insert("ZORVIK_MAIL_SERVER", QStringLiteral("https://mail.zorvik.example/"));
        map_mail_host_to(environment_, server_port);
        environment_.insert("APPIMAGE", appimage_);
        environment_.insert("APPDIR", appdir);
    }

    bool ready() const { return ready_ && home_.isValid(); }
    QString folder() const { return appimage_folder_.path(); }
    QString home() const { return home_.path(); }
    QString mounted() const { return mounted_; }
    const QProcessEnvironment& environment() const { return environment_; }

    // The update is "installed" at the program's next update step.
    bool install_update() const {
        QFile marker(folder() + "/install-once");
        return marker.open(QIODevice::WriteOnly);
    }

    // Whether a process runs this AppImage's program (a restart of it).
    bool any_running() const {
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const pid_t process = entry.toInt(&number);
            if (!number || !running(process)) continue;
            QFile command_line(QStringLiteral("/proc/%1/cmdline").arg(entry));
            if (command_line.open(QIODevice::ReadOnly) && command_line.readAll().contains(folder().toLocal8Bit()))
                return true;
        }
        return false;
    }

private:
    QTemporaryDir home_;
    QTemporaryDir appimage_folder_;
    QString appimage_;
    QString mounted_;
    QProcessEnvironment environment_;
    bool ready_ = false;
};

const QByteArray quarterly_eml =
    "From: Ann <ann@example.org>\r\nSubject: Quarterly plans\r\n\r\nThe plans for the quarter.\r\n";

// A mailbox page whose draft objects to being left once it holds text; it
// reports what is typed as requests to /report?draft=<JSON>.
const QByteArray mailbox_with_draft = R"HTML(<!doctype html>
<html><head><title>Mailbox</title></head><body>
<textarea id="draft" style="width:600px;height:300px"></textarea>
<script>
addEventListener("beforeunload", event => {
  if (draft.value) { event.preventDefault(); event.returnValue = ""; }
});
draft.addEventListener("input", () => {
  new Image().src = "/report?draft=" + encodeURIComponent(JSON.stringify(draft.value));
});
draft.focus();
</script></body></html>)HTML";

const QString mailbox_title = QStringLiteral("Zorvik Mail");
const QString viewer_title = QStringLiteral("Quarterly plans");
const QString question_title = QStringLiteral("Javascript Confirm");

// Hands an e-mail file over to the running program, as a second launch does.
bool hand_over_email(const AppImageProgram& program, const QString& file) {
    QProcess later;
    later.setProcessEnvironment(program.environment());
    later.setProcessChannelMode(QProcess::ForwardedChannels);
    later.start(program.mounted(), {file});
    return later.waitForFinished(60000) && later.exitStatus() == QProcess::NormalExit && later.exitCode() == 0;
}

// Starts the program in a folder that is removed before the program runs,
// as from a shell whose folder was removed meanwhile.
void start_in_removed_folder(QProcess& process, const QString& program, const QString& folder,
                             const QStringList& arguments) {
    process.start(
        QStringLiteral("/bin/sh"),
        QStringList{"-c", R"(cd "$1" && rmdir "$1" && shift && exec "$0" "$@")", program, folder} + arguments);
}

// Starts the program with SIGHUP ignored, as nohup starts a program.
void start_ignoring_hang_ups(QProcess& process, const QString& program, const QStringList& arguments) {
    process.start(QStringLiteral("/bin/sh"),
                  QStringList{"-c", R"(trap '' HUP && exec "$0" "$@")", program} + arguments);
}

// The signals of a process that are in one of the sets /proc shows
// ("SigIgn", "SigBlk", "SigCgt").
sigset_t signal_set_of(pid_t process, const QByteArray& name) {
    sigset_t set;
    sigemptyset(&set);
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly)) return set;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith(name + ':')) continue;
        const quint64 bits = line.mid(name.size() + 1).trimmed().toULongLong(nullptr, 16);
        for (int signal_number = 1; signal_number <= 64; ++signal_number) {
            if ((bits >> (signal_number - 1)) & 1U) sigaddset(&set, signal_number);
        }
    }
    return set;
}

TEST(ProgramFromAnAppImage, RestartNowRestartsWithAMailboxAndAViewerWindowOpen) {
    enum class LaunchFolder { Kept, RemovedWhileRunning, RemovedBeforeLaunch };
    enum class WhileQuitting { Nothing, SignalsEndingAProgram };
    const struct {
        const char* how;
        LaunchFolder launch_folder;
        WhileQuitting while_quitting;
    } cases[] = {
        {"the launch's folder kept", LaunchFolder::Kept, WhileQuitting::Nothing},
        {"the launch's folder removed while the program runs", LaunchFolder::RemovedWhileRunning,
         WhileQuitting::Nothing},
        {"the launch's folder removed before the launch", LaunchFolder::RemovedBeforeLaunch, WhileQuitting::Nothing},
        {"SIGTERM, SIGINT and SIGHUP once the quit is decided", LaunchFolder::Kept,
         WhileQuitting::SignalsEndingAProgram},
    };
    for (const auto& [how, launch_folder_fate, while_quitting] : cases) {
        SCOPED_TRACE(how);
        LoopbackServer server(LoopbackServer::Transport::Tls);
        ASSERT_TRUE(server.listening());
        server.set_page("/dashboard/mail", "<!doctype html><title>Mailbox</title>Mailbox");
        AppImageProgram program(server.port());
        ASSERT_TRUE(program.ready());
        QTemporaryDir launch_folder;
        ASSERT_TRUE(launch_folder.isValid());
        const QString eml = program.home() + "/quarterly.eml";
        QFile file(eml);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(quarterly_eml);
        file.close();

        const QStringList arguments = {"mailto:ann@example.org?subject=Plans", "--from-the-test"};
        QProcess first;
        first.setProcessEnvironment(program.environment());
        first.setProcessChannelMode(QProcess::ForwardedChannels);
        if (launch_folder_fate == LaunchFolder::RemovedBeforeLaunch) {
            start_in_removed_folder(first, program.mounted(), launch_folder.path(), arguments);
        } else {
            first.setWorkingDirectory(launch_folder.path());
            if (while_quitting == WhileQuitting::SignalsEndingAProgram) {
                // Started as nohup starts it: the restart still gets the
                // default handling of SIGHUP, in a session of its own.
                start_ignoring_hang_ups(first, program.mounted(), arguments);
            } else {
                first.start(program.mounted(), arguments);
            }
        }
        ASSERT_TRUE(first.waitForStarted(10000));
        const auto first_process = static_cast<pid_t>(first.processId());
        ASSERT_TRUE(wait_while_running(
            first, [&] { return window_titled_is_shown(first_process, mailbox_title); }, 90000));
        ASSERT_TRUE(hand_over_email(program, eml));
        ASSERT_TRUE(wait_while_running(
            first, [&] { return window_titled_is_shown(first_process, viewer_title); }, 90000));
        if (launch_folder_fate == LaunchFolder::RemovedWhileRunning) {
            ASSERT_TRUE(launch_folder.remove());
        }
        const bool launch_folder_gone = launch_folder_fate != LaunchFolder::Kept;
        EXPECT_EQ(QFileInfo::exists(launch_folder.path()), !launch_folder_gone);

        const int requests_before = server.count("/dashboard/mail");
        ASSERT_TRUE(program.install_update());
        std::optional<SignalStream> arriving;
        if (while_quitting == WhileQuitting::SignalsEndingAProgram) {
            ASSERT_TRUE(wait_while_running(
                first, [&] { return QFile::exists(program.folder() + "/quit-decided"); }, 60000));
            arriving.emplace(first_process, std::vector<int>{SIGTERM, SIGINT, SIGHUP});
            ASSERT_TRUE(arriving->streaming());
        }
        ASSERT_TRUE(first.waitForFinished(120000)) << "the program did not end for its restart";
        const int signals_sent = arriving ? arriving->sent() : 0;
        arriving.reset();
        EXPECT_EQ(first.exitStatus(), QProcess::NormalExit)
            << "ended by signal " << first.exitCode() << " after " << signals_sent << " signals";
        EXPECT_EQ(first.exitCode(), 0);

        ASSERT_TRUE(wait_until([&] { return launches(program.folder()).size() >= 2; }, 60000))
            << "the program did not start again";
        const QList<QStringList> noted = launches(program.folder());
        ASSERT_EQ(noted.size(), 2);
        EXPECT_EQ(noted[1].mid(1), arguments);
        const pid_t restarted = noted[1][0].toInt();
        ASSERT_GT(restarted, 0);
        const QString restarted_in = QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(restarted));
        EXPECT_EQ(
            QFileInfo(restarted_in).canonicalFilePath().toStdString(),
            QFileInfo(launch_folder_gone ? program.home() : launch_folder.path()).canonicalFilePath().toStdString())
            << restarted_in.toStdString();
        EXPECT_TRUE(wait_until([&] { return server.count("/dashboard/mail") > requests_before; }, 90000));
        // The signals that end a program are neither ignored nor blocked in
        // the restarted one, which handles them itself. The main thread blocks
        // every signal for a moment each time it starts a thread, so a mask
        // inherited blocked is one that stays blocked.
        const std::vector<int> ending_signals{SIGTERM, SIGINT, SIGHUP};
        const auto none_blocked = [&] {
            const sigset_t blocked = signal_set_of(restarted, "SigBlk");
            return std::none_of(ending_signals.begin(), ending_signals.end(),
                                [&](int signal_number) { return sigismember(&blocked, signal_number) == 1; });
        };
        EXPECT_TRUE(wait_until(none_blocked, 10000)) << "SigBlk stayed with ending signals blocked";
        const sigset_t ignored = signal_set_of(restarted, "SigIgn");
        const sigset_t handled = signal_set_of(restarted, "SigCgt");
        for (const int signal_number : ending_signals) {
            EXPECT_FALSE(sigismember(&ignored, signal_number)) << strsignal(signal_number);
            EXPECT_TRUE(sigismember(&handled, signal_number)) << strsignal(signal_number);
        }
        ::kill(restarted, SIGTERM);
        EXPECT_TRUE(wait_until([&] { return !running(restarted); }, 30000));
    }
}

TEST(ProgramFromAnAppImage, UnsentTextAsksFirstAndItsCancelKeepsItsWindowAndTheViewerWithoutARestart) {
    LoopbackServer server(LoopbackServer::Transport::Tls);
    ASSERT_TRUE(server.listening());
    server.set_page("/dashboard/mail", mailbox_with_draft);
    server.set_page("/report", "");
    AppImageProgram program(server.port());
    ASSERT_TRUE(program.ready());
    const QString eml = program.home() + "/quarterly.eml";
    QFile file(eml);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(quarterly_eml);
    file.close();

    QProcess first;
    first.setProcessEnvironment(program.environment());
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(program.mounted(), {"--from-the-test"});
    ASSERT_TRUE(first.waitForStarted(10000));
    const auto process = static_cast<pid_t>(first.processId());
    // Text in the draft: a key goes in until the page reports it.
    ASSERT_TRUE(wait_while_running(
        first,
        [&] {
            press_key_in_window_titled(process, mailbox_title, 'a');
            pump(200);
            return server.count("/report") > 0;
        },
        90000));
    ASSERT_TRUE(hand_over_email(program, eml));
    ASSERT_TRUE(wait_while_running(
        first, [&] { return window_titled_is_shown(process, viewer_title); }, 90000));

    // "Restart now": the page asks, and Cancel keeps the program, the window
    // whose page asked, and the viewer's window, which does not ask.
    ASSERT_TRUE(program.install_update());
    ASSERT_TRUE(wait_while_running(
        first, [&] { return window_titled_is_shown(process, question_title); }, 60000));
    ASSERT_TRUE(wait_while_running(
        first,
        [&] {
            press_key_in_window_titled(process, question_title, escape_key);
            pump(300);
            return !window_titled_is_shown(process, question_title);
        },
        30000));
    pump(1000);
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(window_titled_is_shown(process, mailbox_title));
    EXPECT_TRUE(window_titled_is_shown(process, viewer_title));

    // A later Quit, once the page lets go, ends the program without a restart:
    // the new version starts at the next launch.
    ASSERT_TRUE(press_key_in_window_titled(process, mailbox_title, 'q', HeldKeys::Control));
    ASSERT_TRUE(wait_while_running(
        first, [&] { return window_titled_is_shown(process, question_title); }, 60000));
    ASSERT_TRUE(wait_until(
        [&] {
            press_key_in_window_titled(process, question_title, return_key);
            pump(300);
            return first.state() == QProcess::NotRunning || !window_titled_is_shown(process, question_title);
        },
        30000));
    ASSERT_TRUE(first.state() == QProcess::NotRunning || first.waitForFinished(60000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    // A restart would have been started before the program ended.
    EXPECT_FALSE(program.any_running());
    EXPECT_EQ(launches(program.folder()).size(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
