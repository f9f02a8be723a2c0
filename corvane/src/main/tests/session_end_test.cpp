// What the mailbox page stored when the program ends. At the end of the
// desktop session (a signal) the page ends as a browser ends its pages then:
// none of its pagehide, unload or visibilitychange handlers runs, and what it
// stored (local storage, IndexedDB, cookies) is there at the next start, also
// on a system that refuses process descriptors, and also when more signals
// follow while the program quits. When the person quits, the page is left as
// any page is left: its handlers run, and what they remove is gone at the next
// start.

#include "testing/home.h"
#include "testing/loopback_server.h"
#include "testing/private_bus.h"
#include "testing/program.h"
#include "testing/signal_stream.h"
#include "testing/waiting.h"
#include "testing/x11_windows.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <csignal>

#include <functional>
#include <optional>

namespace {

// A web mail page in the middle of writing a message: at load it reports what
// it finds from an earlier run, then keeps a local copy of the draft (local
// storage and IndexedDB) and a cookie. Leaving the page removes the local
// copy, as web mail applications do; every handler that runs on leaving is
// noted in local storage.
const QByteArray mailbox_page = R"HTML(<!doctype html>
<html><head><title>Mailbox</title></head><body>Mailbox<script>
const send = (path, value) => { new Image().src = path + "?" + encodeURIComponent(JSON.stringify(value)); };
const note = what => localStorage.setItem("ran", (localStorage.getItem("ran") || "") + what + " ");
addEventListener("pagehide", () => { note("pagehide"); localStorage.removeItem("compose.1"); });
addEventListener("unload", () => note("unload"));
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "hidden") note("visibilitychange");
});
const drafts = (mode, act) => new Promise((resolve, reject) => {
  const opening = indexedDB.open("mail", 1);
  opening.onupgradeneeded = () => opening.result.createObjectStore("drafts");
  opening.onerror = () => reject(opening.error);
  opening.onsuccess = () => {
    const transaction = opening.result.transaction("drafts", mode);
    const request = act(transaction.objectStore("drafts"));
    transaction.oncomplete = () => { opening.result.close(); resolve(request.result); };
    transaction.onerror = () => reject(transaction.error);
  };
});
(async () => {
  send("/found", {
    draft: localStorage.getItem("compose.1"),
    ran: localStorage.getItem("ran"),
    saved: (await drafts("readonly", store => store.get("compose.1"))) ?? null,
    cookie: document.cookie,
  });
  localStorage.removeItem("ran");
  localStorage.setItem("compose.1", "Dear Ann, the plans");
  await drafts("readwrite", store => store.put("Dear Ann, the plans", "compose.1"));
  document.cookie = "session=kept";
  send("/stored", "yes");
})().catch(error => send("/stored", String(error)));
</script></body></html>)HTML";

// The JSON objects the page reported to `path` ("<path>?<JSON>"), in order.
std::vector<QJsonObject> reported(const LoopbackServer& server, const QString& path) {
    std::vector<QJsonObject> values;
    for (const QString& request : server.requests()) {
        if (!request.startsWith(path + "?")) continue;
        values.push_back(
            QJsonDocument::fromJson(QUrl::fromPercentEncoding(request.mid(path.size() + 1).toUtf8()).toUtf8())
                .object());
    }
    return values;
}

// What the page found at a start, as one line for comparing.
std::string found_text(const QJsonObject& found) {
    return QJsonDocument(found).toJson(QJsonDocument::Compact).toStdString();
}

struct QuitWay {
    const char* how;
    std::function<bool(qint64 process_id)> quit;
};

std::function<bool(qint64)> signal_of(int signal_number) {
    return [signal_number](qint64 process_id) { return ::kill(static_cast<pid_t>(process_id), signal_number) == 0; };
}

// The line the program writes when it ends its pages without process descriptors.
const QString ended_by_process_id = QStringLiteral("ended by their process ids");

const QJsonObject nothing_found{
    {"draft", QJsonValue::Null}, {"ran", QJsonValue::Null}, {"saved", QJsonValue::Null}, {"cookie", ""}};
const QJsonObject everything_kept{{"draft", "Dear Ann, the plans"},
                                  {"ran", QJsonValue::Null},
                                  {"saved", "Dear Ann, the plans"},
                                  {"cookie", "session=kept"}};

TEST(SessionEnd, TheEndOfASessionKeepsWhatThePageStoredAndAQuitLetsThePageRemoveIt) {
    enum class Expect { EverythingKept, PageRemovedItsCopy };
    enum class Descriptors { Allowed, Refused };
    enum class Then { Nothing, StreamOfHangUps };
    const struct {
        QuitWay way;
        Expect expect;
        Descriptors descriptors = Descriptors::Allowed;
        Then then = Then::Nothing;
    } cases[] = {
        {{"SIGTERM", signal_of(SIGTERM)}, Expect::EverythingKept},
        {{"SIGHUP", signal_of(SIGHUP)}, Expect::EverythingKept},
        {{"SIGINT", signal_of(SIGINT)}, Expect::EverythingKept},
        {{"SIGTERM without process descriptors", signal_of(SIGTERM)}, Expect::EverythingKept, Descriptors::Refused},
        {{"SIGTERM, then SIGHUP again and again", signal_of(SIGTERM)},
         Expect::EverythingKept,
         Descriptors::Allowed,
         Then::StreamOfHangUps},
        {{"the menu's Quit",
          [](qint64 process_id) {
              return press_key_in_window_titled(process_id, QStringLiteral("Zorvik Mail"), 'q', HeldKeys::Control);
          }},
         Expect::PageRemovedItsCopy},
        {{"closing the last window",
          [](qint64 process_id) { return close_window_titled(process_id, QStringLiteral("Zorvik Mail")); }},
         Expect::PageRemovedItsCopy},
    };
    for (const auto& [way, expect, descriptors, then] : cases) {
        LoopbackServer server(LoopbackServer::Transport::Tls);
        ASSERT_TRUE(server.listening());
        server.set_page("/dashboard/mail", mailbox_page);
        server.set_page("/found", "");
        server.set_page("/stored", "");
        PrivateBus bus;
        QTemporaryDir home;
        QProcessEnvironment environment = program_environment(home.path());
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        environment.insert("ZORVIK_MAIL_SERVER", QStringLiteral("https://mail.zorvik.example/"));
        map_mail_host_to(environment, server.port());

        {
            ProgramProcess program(environment);
            program.process().setProcessChannelMode(QProcess::SeparateChannels);
            if (descriptors == Descriptors::Refused) {
                program.process().start(QStringLiteral(ZORVIK_WITHOUT_PROCESS_DESCRIPTORS), {program_path()});
            } else {
                program.process().start(program_path(), {});
            }
            ASSERT_TRUE(program.process().waitForStarted(10000)) << way.how;
            ASSERT_TRUE(wait_until([&] { return server.requests().contains("/stored?%22yes%22"); }, 120000))
                << way.how << ": " << server.requests().join(", ").toStdString();
            ASSERT_EQ(reported(server, "/found").size(), 1U) << way.how;
            EXPECT_EQ(found_text(reported(server, "/found").front()), found_text(nothing_found)) << way.how;

            ASSERT_TRUE(way.quit(program.process().processId())) << way.how;
            std::optional<SignalStream> hang_ups;
            if (then == Then::StreamOfHangUps) {
                hang_ups.emplace(program.process().processId(), std::vector<int>{SIGHUP});
                ASSERT_TRUE(hang_ups->streaming()) << way.how;
            }
            ASSERT_TRUE(program.process().waitForFinished(60000)) << way.how;
            const int hang_ups_sent = hang_ups ? hang_ups->sent() : 0;
            hang_ups.reset();
            const QString errors = QString::fromLocal8Bit(program.process().readAllStandardError());
            EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit)
                << way.how << ": ended by signal " << program.process().exitCode() << " after " << hang_ups_sent
                << " SIGHUP";
            EXPECT_EQ(program.process().exitCode(), 0) << way.how << ": " << errors.toStdString();
            // Without process descriptors, one line says how the pages were ended.
            EXPECT_EQ(errors.count(ended_by_process_id), descriptors == Descriptors::Refused ? 1 : 0)
                << way.how << ": " << errors.toStdString();
            EXPECT_FALSE(errors.contains("AddressSanitizer")) << way.how << ": " << errors.toStdString();
            // The page was not loaded again on its way out.
            EXPECT_EQ(server.count("/dashboard/mail"), 1) << way.how;
        }

        // The next start finds what the page left.
        ProgramProcess next(environment);
        next.process().start(program_path(), {});
        ASSERT_TRUE(next.process().waitForStarted(10000)) << way.how;
        ASSERT_TRUE(wait_until([&] { return reported(server, "/found").size() == 2; }, 120000))
            << way.how << ": " << server.requests().join(", ").toStdString();
        const QJsonObject found = reported(server, "/found").back();
        if (expect == Expect::EverythingKept) {
            EXPECT_EQ(found_text(found), found_text(everything_kept)) << way.how;
        } else {
            // The page removed its local copy on leaving; what it kept stays.
            EXPECT_EQ(found.value("draft"), QJsonValue::Null) << way.how << ": " << found_text(found);
            EXPECT_TRUE(found.value("ran").toString().contains("pagehide")) << way.how << ": " << found_text(found);
            EXPECT_EQ(found.value("saved"), everything_kept.value("saved")) << way.how << ": " << found_text(found);
            EXPECT_EQ(found.value("cookie"), everything_kept.value("cookie")) << way.how << ": " << found_text(found);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
