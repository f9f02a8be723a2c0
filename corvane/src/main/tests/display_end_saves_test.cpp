// What the person asked to keep, when the X server ends under the program (a
// logout on a desktop without a session manager ends it) while the program
// writes it into a folder that writes slowly (a USB stick, a network folder):
// a download placed where the person chose in "Save download", copied there
// from another file system, or an attachment saved from a viewer window. The
// program waits for the writing for as long as it takes while it makes
// progress, ends with status 0, and the file is whole under its name; what
// the mailbox page stored is there at the next start. A folder that stops
// taking bytes does not hold the program: the copy is given up within
// seconds of its last progress, leaving nothing under the chosen name and no
// hidden partial file, the program ends as at any end of the session, and
// what the page stored is still there at the next start. A folder that
// stops answering writes and is deaf to interrupts, holding each write for
// about 15 seconds, ends alike: the copy is given up, the program ends with
// status 0 once the folder lets go of it, nothing is under the chosen name,
// and what the page stored is there at the next start. SIGTERM during the
// slow copy waits for it, as it always did. Where the system offers no FUSE
// for the slow folder, the test is skipped.

#include "main/tests/stored_page.h"
#include "msg/tests/msg_fixture.h"
#include "testing/slow_folder.h"
#include "testing/x11_windows.h"
#include "testing/x_server.h"
#include "viewer/tests/devtools_client.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <chrono>
#include <csignal>

#include <string>

namespace {

constexpr qsizetype file_size = qsizetype{2} << 20;
// The folder takes the file in about 16 seconds: longer than the program
// waits for a quit that makes no progress.
constexpr double folder_bytes_per_second = 128 * 1024;
// How long a folder that stopped answering holds each write, deaf to
// interrupts: far longer than the program waits for a copy without progress.
constexpr auto unanswered_write = std::chrono::seconds(15);

// What a folder holds, hidden files too.
QStringList folder_entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QByteArray file_contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file of the size whose bytes tell where they are.
QByteArray numbered_bytes(qsizetype size) {
    QByteArray bytes(size, '\0');
    for (qsizetype index = 0; index < size; ++index)
        bytes[index] = static_cast<char>((index * 7 + index / 4096) & 0xff);
    return bytes;
}

// A message with the file attached, as plans.msg in `folder`.
void write_message_with(const QString& folder, const QByteArray& attached) {
    msg::testing::MsgFixture fixture;
    fixture.unicode_property("/", 0x0037, "Site plans")
        .unicode_property("/", 0x0C1A, "Erin")
        .unicode_property("/", 0x5D01, "erin@example.org")
        .attachment(0, msg::Bytes(attached.begin(), attached.end()), "plans.bin", "application/octet-stream");
    const msg::Bytes message = fixture.build();
    QFile file(folder + "/plans.msg");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(message.data()), static_cast<qsizetype>(message.size()));
}

enum class Save { asked_download, attachment };
enum class End {
    display,
    display_after_the_folder_stops_taking_bytes,
    display_after_the_folder_stops_answering,
    sigterm
};

TEST(DisplayEndSaves, WhatThePersonAskedToKeepCompletesWholeOrLeavesNothing) {
    const struct {
        const char* situation;
        Save save;
        SlowFolder::Caching caching;
        End end;
    } cases[] = {
        {"the display ends while an asked download is copied", Save::asked_download, SlowFolder::Caching::WriteThrough,
         End::display},
        {"the display ends while an asked download is copied into a folder that caches writes", Save::asked_download,
         SlowFolder::Caching::WriteBack, End::display},
        {"the display ends while an attachment is saved", Save::attachment, SlowFolder::Caching::WriteThrough,
         End::display},
        {"the display ends after the folder stopped taking the copy's bytes", Save::asked_download,
         SlowFolder::Caching::WriteThrough, End::display_after_the_folder_stops_taking_bytes},
        {"the display ends after the folder stopped answering the copy's writes, deaf to interrupts",
         Save::asked_download, SlowFolder::Caching::WriteThrough, End::display_after_the_folder_stops_answering},
        {"SIGTERM while an asked download is copied", Save::asked_download, SlowFolder::Caching::WriteThrough,
         End::sigterm},
    };
    const QByteArray contents = numbered_bytes(file_size);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        MailboxServedToAHome served;
        ASSERT_TRUE(served.server.listening());
        const LoopbackServer& server = served.server;
        served.server.set_page("/report.bin", contents, "application/octet-stream");
        const QString home = served.home.path();
        const QString name = c.save == Save::attachment ? "plans.bin" : "report.bin";

        // "Save download" opens in the download folder, which lies on the slow folder.
        SlowFolder folder(folder_bytes_per_second, c.caching, unanswered_write);
        if (folder.unavailable()) GTEST_SKIP() << "no slow folder: " << folder.error().toStdString();
        ASSERT_TRUE(folder.mounted()) << folder.error().toStdString();
        ASSERT_TRUE(QFile::link(folder.path(), home + "/Downloads"));
        QDir(home).mkpath("mail");
        if (c.save == Save::attachment) {
            ASSERT_NO_FATAL_FAILURE(write_message_with(home + "/mail", contents));
        }

        QString errors;  // what the program wrote on standard error, for a failure
        {
            OwnXServer display;
            ASSERT_TRUE(display.running()) << display.error().toStdString();
            QProcessEnvironment environment = served.environment;
            display.name_in(environment);
            set_engine_gpu(environment, EngineGpu::on);
            const quint16 debugging_port = free_loopback_port();
            environment.insert("QTWEBENGINE_REMOTE_DEBUGGING", QStringLiteral("127.0.0.1:%1").arg(debugging_port));
            ProgramProcess program(environment);
            ASSERT_NO_FATAL_FAILURE(start_until_the_page_stored(program, server));
            const qint64 process_id = program.process().processId();
            const ActingOnDisplay acting(display.display());
            const DevTools devtools(debugging_port, program.process());

            if (c.save == Save::asked_download) {
                const auto page = devtools.open("https://mail.zorvik.example/dashboard/mail", "Mailbox", 60000);
                ASSERT_TRUE(page && page->connected()) << QJsonDocument(devtools.pages()).toJson().toStdString();
                page->evaluate(
                    "(() => { const link = document.createElement('a'); link.href = '/report.bin';"
                    " link.download = 'report.bin'; document.body.append(link); link.click(); return true; })()");
            } else {
                QProcess later;
                later.setProcessEnvironment(environment);
                later.setWorkingDirectory(home + "/mail");
                later.start(program_path(), {"plans.msg"});
                ASSERT_TRUE(later.waitForFinished(60000));
                const auto page = devtools.open("app://localhost/email.html", "Site plans", 60000);
                ASSERT_TRUE(page && page->connected()) << QJsonDocument(devtools.pages()).toJson().toStdString();
                ASSERT_TRUE(wait_while_running(program.process(), [&] {
                    return page->evaluate("document.querySelectorAll('#files .file button').length").toInt() > 0;
                }));
                page->evaluate("document.querySelector('#files .file button').click()");
            }

            // The person takes the proposed name in the proposed folder; the
            // writing is under way once its hidden file is there.
            const auto hidden_file = [&] {
                return !QDir(folder.backing_path())
                            .entryList({"." + name + ".*"}, QDir::Files | QDir::Hidden)
                            .isEmpty();
            };
            ASSERT_TRUE(wait_until(
                [&] {
                    press_key_in_window_titled(process_id, QStringLiteral("Save download"), return_key);
                    return hidden_file() || program.process().state() == QProcess::NotRunning;
                },
                120000))
                << folder_entries(folder.backing_path()).join(", ").toStdString();
            ASSERT_TRUE(hidden_file())
                << QString::fromLocal8Bit(program.process().readAllStandardError()).toStdString();
            // A folder that stops answering does so while the copy is under
            // way, so that the display ends while a write is held.
            if (c.end == End::display_after_the_folder_stops_answering)
                folder.stop_taking_bytes(SlowFolder::Stop::IgnoringInterrupts);
            pump(1000);

            QElapsedTimer ending;
            ending.start();
            if (c.end == End::sigterm) {
                ASSERT_EQ(::kill(static_cast<pid_t>(process_id), SIGTERM), 0);
            } else {
                if (c.end == End::display_after_the_folder_stops_taking_bytes)
                    folder.stop_taking_bytes(SlowFolder::Stop::HonouringInterrupts);
                ASSERT_TRUE(display.end());
            }
            const bool ended = wait_until([&] { return program.process().state() == QProcess::NotRunning; }, 120000);
            const qint64 took = ending.elapsed();
            errors = QString::fromLocal8Bit(program.process().readAllStandardError());
            ASSERT_TRUE(ended) << errors.toStdString();
            EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit) << errors.toStdString();
            EXPECT_FALSE(errors.contains("AddressSanitizer")) << errors.toStdString();
            if (c.end == End::display_after_the_folder_stops_taking_bytes) {
                // The copy is given up, and the program ends as at any end of
                // the session; nothing of the copy is left in the folder,
                // which still answers. That folder never takes another byte,
                // so a program that waited for the copy would never end:
                // ending at all shows it was given up. The bound leaves a slow
                // machine room (one held to two cores needed 4.7 s) and still
                // tells a copy given up seconds after its last bytes from one
                // that only a much later timeout ends.
                EXPECT_LT(took, 30000) << errors.toStdString();
                EXPECT_EQ(program.process().exitCode(), 0) << errors.toStdString();
                EXPECT_EQ(folder_entries(folder.backing_path()).join(", ").toStdString(), "") << errors.toStdString();
            } else if (c.end == End::display_after_the_folder_stops_answering) {
                // The copy is given up and the program ends as at any end of
                // the session, once the folder lets go of its write. Nothing
                // is under the chosen name; the hidden partial file may stay,
                // since the folder answered nothing until the program was gone.
                EXPECT_EQ(program.process().exitCode(), 0) << errors.toStdString();
                EXPECT_TRUE(folder_entries(folder.backing_path()).filter(QRegularExpression("^[^.]")).isEmpty())
                    << folder_entries(folder.backing_path()).join(", ").toStdString();
            } else {
                // Whole under its name, after longer than a quit that makes no
                // progress is waited for.
                EXPECT_EQ(program.process().exitCode(), 0) << "after " << took << " ms: " << errors.toStdString();
                EXPECT_EQ(folder_entries(folder.backing_path()).join(", "), name) << errors.toStdString();
                EXPECT_TRUE(file_contents(folder.backing_path() + "/" + name) == contents);
            }
        }

        // The next start, on another display, finds what the page stored.
        OwnXServer display;
        ASSERT_TRUE(display.running()) << display.error().toStdString();
        QProcessEnvironment environment = served.environment;
        display.name_in(environment);
        ProgramProcess next(environment);
        ASSERT_NO_FATAL_FAILURE(start_until_the_page_found(next, server));
        EXPECT_EQ(found_text(reported(server, "/found").back()), found_text(everything_kept)) << errors.toStdString();
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
