#pragma once

// A web mail page that stores what a person writes (local storage, IndexedDB
// and a cookie), served as the mail server's page to a program in a home of
// its own, and what the page finds of it at the next start.

#include "testing/home.h"
#include "testing/loopback_server.h"
#include "testing/private_bus.h"
#include "testing/program.h"
#include "testing/program_waiting.h"
#include "testing/waiting.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <string>
#include <vector>

// A web mail page in the middle of writing a message: at load it reports what
// it finds from an earlier run, then keeps a local copy of the draft (local
// storage and IndexedDB) and a cookie. Leaving the page removes the local
// copy, as web mail applications do; every handler that runs on leaving is
// noted in local storage. Text typed into its field is unsent: the page then
// asks before it is left (and reports the text to /typed, once the engine
// counts the typing as the person's, without which it lets the page leave
// without asking).
inline const QByteArray mailbox_page = R"HTML(<!doctype html>
<html><head><title>Mailbox</title></head><body>Mailbox
<textarea id="text" style="width:600px;height:300px"></textarea><script>
const send = (path, value) => { new Image().src = path + "?" + encodeURIComponent(JSON.stringify(value)); };
const note = what => localStorage.setItem("ran", (localStorage.getItem("ran") || "") + what + " ");
text.addEventListener("input", () => {
  if (navigator.userActivation.hasBeenActive) send("/typed", text.value);
});
addEventListener("beforeunload", event => {
  note("beforeunload");
  if (text.value) { event.preventDefault(); event.returnValue = ""; }
});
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
text.focus();
</script></body></html>)HTML";

// The JSON objects the page reported to `path` ("<path>?<JSON>"), in order.
inline std::vector<QJsonObject> reported(const LoopbackServer& server, const QString& path) {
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
inline std::string found_text(const QJsonObject& found) {
    return QJsonDocument(found).toJson(QJsonDocument::Compact).toStdString();
}

// The mailbox page served as the mail server's, a private session bus and a
// home of the program's own, and the environment that starts the program
// with them.
struct MailboxServedToAHome {
    MailboxServedToAHome() {
        for (const char* report : {"/found", "/stored", "/typed"}) server.set_page(report, "");
        server.set_page("/dashboard/mail", mailbox_page);
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        environment.insert("ZORVIK_MAIL_SERVER", QStringLiteral("https://mail.zorvik.example/"));
        map_mail_host_to(environment, server.port());
    }
    LoopbackServer server{LoopbackServer::Transport::Tls};
    PrivateBus bus;
    QTemporaryDir home;
    QProcessEnvironment environment = program_environment(home.path());
};

inline const QJsonObject nothing_found{
    {"draft", QJsonValue::Null}, {"ran", QJsonValue::Null}, {"saved", QJsonValue::Null}, {"cookie", ""}};
inline const QJsonObject everything_kept{{"draft", "Dear Ann, the plans"},
                                         {"ran", QJsonValue::Null},
                                         {"saved", "Dear Ann, the plans"},
                                         {"cookie", "session=kept"}};

// Starts the program and waits until its mailbox page has stored its draft
// and set its cookie.
inline void start_until_the_page_stored(ProgramProcess& program, const LoopbackServer& server) {
    program.process().setProcessChannelMode(QProcess::SeparateChannels);
    program.process().start(program_path(), {});
    ASSERT_TRUE(program.process().waitForStarted(10000));
    ASSERT_TRUE(wait_while_running(
        program.process(), [&] { return server.requests().contains("/stored?%22yes%22"); }, 120000))
        << server.requests().join(", ").toStdString();
}

// Starts the program again, and waits until its mailbox page has reported
// what it found of the run before.
inline void start_until_the_page_found(ProgramProcess& program, const LoopbackServer& server) {
    program.process().start(program_path(), {});
    ASSERT_TRUE(program.process().waitForStarted(10000));
    ASSERT_TRUE(wait_while_running(
        program.process(), [&] { return reported(server, "/found").size() == 2; }, 120000))
        << server.requests().join(", ").toStdString();
}
