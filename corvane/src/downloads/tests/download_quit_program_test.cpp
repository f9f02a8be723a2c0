// Quitting the real program while a download from the mailbox page is under
// way, the way a person does (the menu's Quit, Ctrl+Q, or closing the last
// window) and the way the desktop does (SIGTERM at the end of the session).
// The program ends with exit code 0 and leaves nothing partial in the download
// folder, and nothing it did not write goes; a launch while it quits starts it
// anew once it has ended.

#include "testing/home.h"
#include "testing/loopback_server.h"
#include "testing/private_bus.h"
#include "testing/program.h"
#include "testing/program_waiting.h"
#include "testing/waiting.h"
#include "testing/x11_windows.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <csignal>

#include <functional>

namespace {

// The mailbox page starts a download of a large file as soon as it loads.
const QByteArray mailbox_page = R"HTML(<!doctype html>
<html><head><title>Mailbox</title></head><body>Mailbox<script>
window.addEventListener("load", () => { location.href = "/big.bin"; });
</script></body></html>)HTML";

constexpr qsizetype file_size = qsizetype{48} << 20;
constexpr qsizetype sent_at_once = qsizetype{6} << 20;

// What a folder holds, hidden files too: "name, name".
std::string folder_entries(const QString& folder) {
    return QDir(folder)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .join(", ")
        .toStdString();
}

// A folder on the tmpfs, gone with the test.
struct SharedMemoryFolder {
    SharedMemoryFolder() {
        char pattern[] = "/dev/shm/zorvik-quit-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) path = QString::fromLocal8Bit(pattern);
    }
    ~SharedMemoryFolder() {
        if (!path.isEmpty()) QDir(path).removeRecursively();
    }
    QString path;
};

// The program's environment: its own home, the private bus, and the mail
// host served by the test's server.
QProcessEnvironment mailbox_environment(const QString& home, const PrivateBus& bus, const LoopbackServer& server) {
    QProcessEnvironment environment = program_environment(home);
    environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    environment.insert("ZORVIK_MAIL_SERVER", QStringLiteral("https://mail.zorvik.example/"));
    map_mail_host_to(environment, server.port());
    return environment;
}

// The ways the program is quit, by what it is asked.
struct QuitWay {
    const char* how;
    std::function<bool(qint64 process_id)> quit;
};

const QuitWay closing_the_last_window = {"closing the last window", [](qint64 process_id) {
                                             return close_window_titled(process_id, QStringLiteral("Zorvik Mail"));
                                         }};
const QuitWay the_menus_quit = {"the menu's Quit", [](qint64 process_id) {
                                    return press_key_in_window_titled(process_id, QStringLiteral("Zorvik Mail"), 'q',
                                                                      HeldKeys::Control);
                                }};
const QuitWay the_end_of_the_session = {
    "SIGTERM", [](qint64 process_id) { return ::kill(static_cast<pid_t>(process_id), SIGTERM) == 0; }};

// Quits the program that way and waits for it: it ends by itself, with exit
// code 0 and no sanitizer report. What else happens while it quits runs once
// the program is asked.
void quit_and_expect_a_clean_end(ProgramProcess& program, const QuitWay& way,
                                 const std::function<void()>& while_quitting = {}) {
    ASSERT_TRUE(way.quit(program.process().processId())) << way.how;
    if (while_quitting) while_quitting();
    const bool ended = program.process().waitForFinished(60000);
    const QString errors = QString::fromLocal8Bit(program.process().readAllStandardError());
    ASSERT_TRUE(ended) << way.how << ": " << errors.toStdString();
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit) << way.how;
    EXPECT_EQ(program.process().exitCode(), 0) << way.how << ": " << errors.toStdString();
    EXPECT_FALSE(errors.contains("AddressSanitizer")) << way.how << ": " << errors.toStdString();
}

TEST(DownloadQuit, QuittingDuringADownloadLeavesNothingPartial) {
    const QuitWay cases[] = {closing_the_last_window, the_menus_quit, the_end_of_the_session};
    // Another program saves a file under the name the download holds while it
    // is under way; that file is not the program's to remove.
    const QByteArray others_file = "saved by another program";
    for (const auto& c : cases) {
        // The mail host sends the first 6 MB at once and the rest much later.
        LoopbackServer server(LoopbackServer::Transport::Tls);
        ASSERT_TRUE(server.listening());
        server.set_page("/dashboard/mail", mailbox_page);
        server.set_page("/big.bin", QByteArray(file_size, 'b'), "application/octet-stream");
        server.set_delivery("/big.bin", {.body_delay_ms = 600000, .sent_at_once = sent_at_once});

        PrivateBus bus;
        QTemporaryDir home;
        const QString downloads = home.path() + "/Downloads";
        QDir(home.path()).mkpath("Downloads");
        QDir(home.path()).mkpath("config/io.zorvik.mail");
        QFile settings(home.path() + "/config/io.zorvik.mail/downloads.json");
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("{\"folder\":" +
                       QJsonDocument(QJsonArray{downloads}).toJson(QJsonDocument::Compact).mid(1).chopped(1) + "}");
        settings.close();

        ProgramProcess program(mailbox_environment(home.path(), bus, server));
        program.process().setProcessChannelMode(QProcess::SeparateChannels);
        program.process().start(program_path(), {});
        ASSERT_TRUE(program.process().waitForStarted(10000)) << c.how;
        // The download is under way once its first bytes are on disk.
        ASSERT_TRUE(wait_while_running(
            program.process(),
            [&] {
                for (const QFileInfo& entry : QDir(downloads).entryInfoList(QDir::Files | QDir::Hidden)) {
                    if (entry.size() > 0) return true;
                }
                return false;
            },
            120000))
            << c.how << ": " << folder_entries(downloads);
        QFile other(downloads + "/big.bin");
        ASSERT_TRUE(other.open(QIODevice::NewOnly)) << c.how << ": " << folder_entries(downloads);
        other.write(others_file);
        other.close();

        quit_and_expect_a_clean_end(program, c);
        EXPECT_EQ(folder_entries(downloads), "big.bin") << c.how;
        ASSERT_TRUE(other.open(QIODevice::ReadOnly)) << c.how;
        EXPECT_EQ(other.readAll(), others_file) << c.how;
    }
}

// With no download folder set, a download asks where it goes. The person picks
// a folder on another file system (a tmpfs), so the fetched file is copied
// there; the program is quit (its last window closed, the session ends, or the
// menu's Quit with a launch of a message right then) while it copies. The copy
// completes first: the chosen file is whole and no hidden file stays. The
// launch waits for the program to end, and then starts it anew and shows the
// message.
TEST(DownloadQuit, QuittingWhileAnAskedDownloadIsCopiedKeepsItWhole) {
    constexpr qsizetype big_size = qsizetype{384} << 20;
    enum class Launch { None, AMessageWhileQuitting };
    const struct {
        const QuitWay& way;
        Launch launch;
    } cases[] = {{closing_the_last_window, Launch::None},
                 {the_end_of_the_session, Launch::None},
                 {the_menus_quit, Launch::AMessageWhileQuitting}};
    for (const auto& [c, launch] : cases) {
        LoopbackServer server(LoopbackServer::Transport::Tls);
        ASSERT_TRUE(server.listening());
        server.set_page("/dashboard/mail", mailbox_page);
        server.set_page("/big.bin", QByteArray(big_size, 'b'), "application/octet-stream");

        PrivateBus bus;
        QTemporaryDir home;
        const SharedMemoryFolder shared_memory;
        ASSERT_FALSE(shared_memory.path.isEmpty());
        const QString& chosen_folder = shared_memory.path;
        // The save dialog opens in the download folder, which lies on the tmpfs.
        ASSERT_TRUE(QFile::link(chosen_folder, home.path() + "/Downloads"));

        const QProcessEnvironment environment = mailbox_environment(home.path(), bus, server);
        ProgramProcess program(environment);
        program.process().setProcessChannelMode(QProcess::SeparateChannels);
        program.process().start(program_path(), {});
        ASSERT_TRUE(program.process().waitForStarted(10000)) << c.how;

        // The person takes the proposed name in the proposed folder, once the
        // whole file is fetched (slow on a loaded machine, under a sanitizer).
        const auto hidden_copy = [&] {
            return QDir(chosen_folder).entryList({".big.bin.*"}, QDir::Files | QDir::Hidden).size() > 0;
        };
        bool answered = false;
        ASSERT_TRUE(wait_while_running(
            program.process(),
            [&] {
                const bool pressed = press_key_in_window_titled(program.process().processId(),
                                                                QStringLiteral("Save download"), return_key);
                answered = answered || pressed;
                return answered && !pressed;  // the dialog took the answer and went
            },
            300000))
            << c.how;
        // The copy is under way once its hidden file is there; the program is
        // quit at once.
        QElapsedTimer copying;
        copying.start();
        while (!hidden_copy() && !QFile::exists(chosen_folder + "/big.bin") && copying.elapsed() < 60000) ::usleep(500);
        const bool quit_while_copying = hidden_copy();
        ProgramProcess later(environment);
        const QString letter = home.path() + "/letter.eml";
        std::function<void()> launch_a_message;
        if (launch == Launch::AMessageWhileQuitting) {
            QFile file(letter);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("From: Ann <ann@example.org>\r\nSubject: Quarterly plans\r\n\r\nSee the plans.\r\n");
            file.close();
            // The program has begun to quit once it no longer listens for
            // later launches; the message is opened right then.
            launch_a_message = [&] {
                const QString socket = home.path() + "/runtime/io.zorvik.mail.socket";
                EXPECT_TRUE(wait_until([&] { return !QFile::exists(socket); }, 60000)) << c.how;
                later.start({letter});
            };
        }
        quit_and_expect_a_clean_end(program, c, launch_a_message);
        EXPECT_EQ(folder_entries(chosen_folder), "big.bin") << c.how << ", quit while copying: " << quit_while_copying;
        QFile chosen(chosen_folder + "/big.bin");
        ASSERT_TRUE(chosen.open(QIODevice::ReadOnly)) << c.how;
        EXPECT_EQ(chosen.size(), big_size) << c.how;
        bool whole = true;
        while (whole && !chosen.atEnd()) whole = chosen.read(qsizetype{1} << 20).count('b') == (qsizetype{1} << 20);
        EXPECT_TRUE(whole) << c.how;
        if (launch == Launch::AMessageWhileQuitting) {
            // Once the program has ended, the launch started it anew: the
            // message is on screen.
            EXPECT_TRUE(wait_while_running(
                later.process(),
                [&] { return window_titled_is_shown(later.process().processId(), QStringLiteral("Quarterly plans")); },
                120000));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
