// The real program, started as a user would, on the mail host (a local HTTPS
// server reached through Chromium's host-resolver rules) and a private session
// bus with a small notification service and dbus-monitor: launch files,
// second launches with mailto: links and files, held files read by the page,
// a clicked notification, the unread badge and the memory report; file names
// that are not UTF-8, and a notification server replaced during the run.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>

#include <sys/stat.h>

#include "shell/memory_report.h"
#include "testing/byte_launch.h"
#include "testing/fake_notification_server.h"
#include "testing/home.h"
#include "testing/loopback_server.h"
#include "testing/private_bus.h"
#include "testing/process_memory.h"
#include "testing/program.h"
#include "testing/program_waiting.h"
#include "testing/waiting.h"

namespace {

// The mailbox page: listens to the program's events, takes and reads the held
// files, asks for a notification, sets the badge and polls the memory report;
// it reports everything as requests to /report?<kind>=<JSON>.
const QByteArray mailbox_page = R"HTML(<!doctype html>
<html><head><title>Mailbox</title><script>
const report = (kind, value) => {
  new Image().src = "/report?" + kind + "=" + encodeURIComponent(JSON.stringify(value));
};
const api = window.__ZORVIK__;
const take = async () => {
  const files = await api.core.invoke("mail_take_files", {});
  report("files", files);
  for (const file of files) {
    const bytes = await api.core.invoke("mail_read_file", { token: file.token });
    const hex = [...new Uint8Array(bytes)].map(byte => byte.toString(16).padStart(2, "0")).join("");
    report("bytes", { token: file.token, text: new TextDecoder().decode(bytes), hex });
  }
  report("again", await api.core.invoke("mail_read_file", { token: "f1" }).catch(String));
};
Promise.all([
  api.event.listen("zorvik://mailto", event => report("mailto", event.payload)),
  api.event.listen("zorvik://attach", event => { report("attach", event.payload); take(); }),
  api.event.listen("zorvik://open", event => report("open", event.payload)),
]).then(async () => {
  report("ready", location.search);
  await take();
  await api.core.invoke("mail_unread", { count: 12 });
  await api.core.invoke("mail_notify",
                        { title: "New mail", body: "From <Ann> & Bob", threadId: "t-42", sound: false });
  setInterval(async () => report("memory", await api.core.invoke("mail_memory", {})), 300);
});
</script></head><body>Mailbox</body></html>)HTML";

// A mailbox page that asks for a notification whose body holds markup when it
// loads, and again for each mailto: link it hears of.
const QByteArray notifying_page = R"HTML(<!doctype html>
<html><head><title>Mailbox</title><script>
const api = window.__ZORVIK__;
const notify = () => api.core.invoke("mail_notify", {
  title: "New mail",
  body: '<a href="https://evil.example/">here</a> <img src="https://evil.example/p.png">',
});
api.event.listen("zorvik://mailto", notify).then(notify);
</script></head><body>Mailbox</body></html>)HTML";

// The script of a mailbox page whose content security policy allows only its
// own origin (it cannot be inline there): it takes the held files and reads
// those named "read-…", reporting each one's SHA-256.
const QByteArray reading_script = R"JS(
const report = (kind, value) => {
  new Image().src = "/report?" + kind + "=" + encodeURIComponent(JSON.stringify(value));
};
const hex = bytes => [...new Uint8Array(bytes)].map(byte => byte.toString(16).padStart(2, "0")).join("");
const api = window.__ZORVIK__;
(async () => {
  const files = await api.core.invoke("mail_take_files", {});
  report("taken", { count: files.length, length: JSON.stringify(files).length });
  for (const file of files.filter(file => file.name.startsWith("read-"))) {
    const bytes = await api.core.invoke("mail_read_file", { token: file.token }).catch(String);
    report("read", { name: file.name, sha256: bytes instanceof Uint8Array
                                        ? hex(await crypto.subtle.digest("SHA-256", bytes)) : bytes });
  }
})();
)JS";

// The script of a mailbox page under the same policy that takes the held files
// and, once /go answers "go", starts reading them all but asks for only the
// first piece of each reply; it reports when every first piece has come.
const QByteArray first_pieces_script = R"JS(
const report = (kind, value) => {
  new Image().src = "/report?" + kind + "=" + encodeURIComponent(JSON.stringify(value));
};
const transport = qt.webChannelTransport;
const send = transport.send;
transport.send = function (text) {
  const request = String(text);
  if (request.includes('"t":"piece"') && !request.includes('"o":0}')) return;
  return send.apply(this, arguments);
};
let expected = -1;
let firstPieces = 0;
const onmessage = transport.onmessage;
transport.onmessage = function (message) {
  try {
    const envelope = JSON.parse(String(message.data));
    const answer = envelope.type === 1 ? JSON.parse(envelope.args[0]) : null;
    if (answer && answer.t === "p" && !answer.fail && answer.o === 0 && ++firstPieces === expected) {
      report("first", firstPieces);
    }
  } catch (error) {}
  return onmessage.apply(this, arguments);
};
const api = window.__ZORVIK__;
(async () => {
  const files = await api.core.invoke("mail_take_files", {});
  report("taken", { count: files.length });
  while (await (await fetch("/go", { cache: "no-store" })).text() !== "go") {
    await new Promise(resolve => setTimeout(resolve, 100));
  }
  expected = files.length;
  for (const file of files) api.core.invoke("mail_read_file", { token: file.token }).catch(() => {});
})();
)JS";

// The script of a mailbox page under the same policy that takes the held
// files, starts a navigation to an address that never answers and, while it
// waits, sends the program 400,000 requests for pieces of replies that do not
// exist, as a faulty or hostile page could: in batches, each sent once the
// channel has answered the last request of the one before, so that what the
// program holds is what it keeps for the page rather than requests it has not
// taken yet. Then a call whose effect the test sees (the badge). Once /go
// answers "stop" it stops the navigation, waits until a call goes through
// again and reads the first held file whole.
const QByteArray flooding_script = R"JS(
const report = (kind, value) => {
  new Image().src = "/report?" + kind + "=" + encodeURIComponent(JSON.stringify(value));
};
const hex = bytes => [...new Uint8Array(bytes)].map(byte => byte.toString(16).padStart(2, "0")).join("");
const pause = milliseconds => new Promise(resolve => setTimeout(resolve, milliseconds));
const transport = qt.webChannelTransport;
const send = transport.send;
let envelope = null;
transport.send = function (text) {
  const message = JSON.parse(String(text));
  if (envelope === null && Array.isArray(message.args) && message.args[0] && message.args[0].t === "call") {
    envelope = message;
  }
  return send.apply(this, arguments);
};
const answered = new Map();  // channel message id -> what waits for its answer
const onmessage = transport.onmessage;
transport.onmessage = function (message) {
  const answer = JSON.parse(String(message.data));
  const wake = answered.get(answer.id);
  if (answer.type === 10 && wake) {
    answered.delete(answer.id);
    wake();
    return;
  }
  return onmessage.apply(this, arguments);
};
const next = async word => {
  while (await (await fetch("/go", { cache: "no-store" })).text() !== word) await pause(100);
};
const api = window.__ZORVIK__;
(async () => {
  const files = await api.core.invoke("mail_take_files", {});
  report("taken", { count: files.length });
  await next("navigate");
  location.href = "/stalled";
  await next("flood");
  const token = envelope.args[0].k;
  const id = envelope.id;
  for (let index = 0; index < 400000; index++) {
    const address = "app://localhost/.framework/reply/" + index.toString(16).padStart(32, "0");
    const last = index % 4000 === 3999;
    envelope.id = last ? 1e9 + index : id;
    envelope.args = [{ t: "piece", k: token, r: address, o: 0 }];
    send.call(transport, JSON.stringify(envelope));
    if (last) await new Promise(resolve => answered.set(1e9 + index, resolve));
  }
  api.core.invoke("mail_unread", { count: 4242 }).catch(() => {});
  await next("stop");
  window.stop();
  while (!await api.core.invoke("mail_take_files", {}).then(() => true, () => false)) await pause(100);
  const bytes = await api.core.invoke("mail_read_file", { token: files[0].token }).catch(String);
  report("read", bytes instanceof Uint8Array ? hex(await crypto.subtle.digest("SHA-256", bytes)) : bytes);
})();
)JS";

// A mailbox page that goes to the maker's site by setting location.href while
// it loads (the maker's page takes its place in the history); the maker's
// page sends the person on to the mailbox page "?c", which takes the held
// files whenever it hears of new ones and, once /go answers "back", goes back
// to the maker's page.
const QByteArray going_back_page = R"HTML(<!doctype html>
<html><head><title>Mailbox</title><script>
const report = (kind, value) => {
  new Image().src = "/report?" + kind + "=" + encodeURIComponent(JSON.stringify(value));
};
const pause = milliseconds => new Promise(resolve => setTimeout(resolve, milliseconds));
const api = window.__ZORVIK__;
if (!new URLSearchParams(location.search).has("c")) {
  location.href = "https://www.zorvik.example/away";
} else {
  const take = async () => report("files", await api.core.invoke("mail_take_files", {}));
  api.event.listen("zorvik://attach", () => { report("attach", null); take(); }).then(async () => {
    await take();
    report("ready", location.search);
    while (await (await fetch("/go", { cache: "no-store" })).text() !== "back") await pause(100);
    history.back();
  });
}
</script></head><body>Mailbox</body></html>)HTML";

const QByteArray maker_page = R"HTML(<!doctype html><title>Maker</title><script>
addEventListener("load", () => setTimeout(() => {
  location.href = "https://mail.zorvik.example/dashboard/mail?c";
}, 0));
</script>)HTML";

class ProgramShell : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.listening());
        server_.set_page("/dashboard/mail", mailbox_page);
        server_.set_page("/report", "");
        first_folder_ = home_.path() + "/first";
        second_folder_ = home_.path() + "/second";
        QDir().mkpath(first_folder_);
        QDir().mkpath(second_folder_);
        write(first_folder_ + "/first.txt", "first bytes");
        write(first_folder_ + "/notes.txt", "notes in the first folder");
        write(first_folder_ + "/letter.eml", "Subject: hi\r\n\r\nbody\r\n");
        write(second_folder_ + "/notes.txt", "notes in the second folder");

        environment_ = program_environment(home_.path());
        environment_.insert("DBUS_SESSION_BUS_ADDRESS", bus_.address());
        environment_.insert("ZORVIK_MAIL_SERVER", "https://mail.zorvik.example/");
        map_mail_host_to(environment_, server_.port());
    }

    void TearDown() override { stop_program(first_); }

    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A file whose path is bytes that need not be UTF-8.
    static void write_bytes(const QByteArray& path, const QByteArray& bytes) {
        std::ofstream file(path.toStdString(), std::ios::binary);
        file.write(bytes.constData(), bytes.size());
        ASSERT_TRUE(file.good());
    }

    void start(QProcess& process, const QString& folder, const QStringList& arguments) {
        process.setProcessEnvironment(environment_);
        process.setWorkingDirectory(folder);
        start_program(process, arguments);
    }

    // The program with arguments and a working directory given as bytes.
    void start_bytes(QProcess& process, const QByteArray& folder, const QByteArrayList& arguments) {
        process.setProcessEnvironment(environment_);
        start_with_bytes(process, program_path(), arguments, folder);
    }

    // A second launch: it hands over and ends with 0.
    void launch_again(const QString& folder, const QStringList& arguments) {
        QProcess second;
        start(second, folder, arguments);
        ASSERT_TRUE(second.waitForFinished(30000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
    }

    void launch_again_bytes(const QByteArray& folder, const QByteArrayList& arguments) {
        QProcess second;
        start_bytes(second, folder, arguments);
        ASSERT_TRUE(second.waitForFinished(30000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
    }

    // The JSON values the page reported under `kind`, in order.
    QJsonArray reports(const QString& kind) const {
        QJsonArray values;
        for (const QString& request : server_.requests()) {
            if (!request.startsWith("/report?")) continue;
            const QUrlQuery query(request.mid(8));
            if (!query.hasQueryItem(kind)) continue;
            const QString text = query.queryItemValue(kind, QUrl::FullyDecoded);
            values.append(QJsonDocument::fromJson("[" + text.toUtf8() + "]").array().at(0));
        }
        return values;
    }

    LoopbackServer server_{LoopbackServer::Transport::Tls};
    PrivateBus bus_;
    QTemporaryDir home_;
    QString first_folder_, second_folder_;
    QProcessEnvironment environment_;
    QProcess first_;
};

TEST_F(ProgramShell, LaunchesHandFilesAndLinksToTheMailboxPage) {
    FakeNotificationServer notifications(bus_.connect("notifications"), {"body", "actions", "body-markup"});
    BusMonitor monitor(bus_.address(), {"type='signal',interface='com.canonical.Unity.LauncherEntry'"});

    // The first launch: an e-mail file (it opens in a viewer window) and a file
    // to attach (which opens the mailbox).
    start(first_, first_folder_, {"letter.eml", "first.txt"});
    ASSERT_TRUE(wait_while_running(
        first_, [&] { return !reports("ready").isEmpty(); }, 90000))
        << server_.requests().join(", ").toStdString();
    EXPECT_EQ(reports("ready").at(0).toString(), "");  // no mailto query
    // Reports are image requests: they may arrive in any order.
    ASSERT_TRUE(wait_while_running(first_, [&] {
        return reports("bytes").size() == 1 && reports("files").size() == 1 && reports("again").size() == 1;
    }));
    EXPECT_EQ(reports("files").at(0).toArray(),
              QJsonDocument::fromJson(R"([{"token":"f1","name":"first.txt"}])").array());
    EXPECT_EQ(reports("bytes").at(0).toObject().value("text").toString(), "first bytes");
    EXPECT_EQ(reports("again").at(0).toString(), "That file is no longer waiting to be attached.");

    // The badge for mail_unread.
    ASSERT_TRUE(wait_while_running(first_, [&] { return monitor.output().contains("int64 12"); }))
        << monitor.output().toStdString();
    EXPECT_TRUE(monitor.output().contains("string \"application://io.zorvik.mail.desktop\""));

    // The notification, and a click on it.
    ASSERT_TRUE(wait_while_running(first_, [&] { return !notifications.calls.empty(); }));
    const auto& call = notifications.calls.front();
    EXPECT_EQ(call.app_name, "io.zorvik.mail");
    EXPECT_EQ(call.summary, "New mail");
    EXPECT_EQ(call.body, "From &lt;Ann&gt; &amp; Bob");
    EXPECT_EQ(call.hints.value("desktop-entry").toString(), "io.zorvik.mail");
    EXPECT_TRUE(call.hints.value("suppress-sound").toBool());
    notifications.click(static_cast<uint>(notifications.calls.size()) + 40, "token-1");
    ASSERT_TRUE(wait_while_running(first_, [&] { return reports("open").size() == 1; }));
    EXPECT_EQ(reports("open").at(0).toString(), "t-42");

    // mail_memory matches /proc for the program's process tree.
    const auto program = static_cast<shell::ProcessId>(first_.processId());
    double closest = 1.0;
    ASSERT_TRUE(wait_while_running(first_,
                                   [&] {
                                       const QJsonArray values = reports("memory");
                                       if (values.isEmpty()) return false;
                                       const double reported = values.last().toDouble();
                                       const double measured =
                                           static_cast<double>(shell::process_tree_resident_bytes("/proc", program));
                                       closest = std::min(closest, std::abs(reported - measured) / measured);
                                       return values.size() >= 5 && closest < 0.05;
                                   }))
        << "closest relative difference " << closest;
    EXPECT_TRUE(reports("memory").last().isDouble());

    // A mailto: link, routed once.
    launch_again(second_folder_, {"mailto:bob@example.com?subject=Hi%20there"});
    ASSERT_TRUE(wait_while_running(first_, [&] { return reports("mailto").size() == 1; }));
    EXPECT_EQ(reports("mailto").at(0).toString(), "mailto:bob@example.com?subject=Hi%20there");

    // A relative file name resolves in the second launch's own folder.
    launch_again(second_folder_, {"notes.txt", first_folder_ + "/first.txt", "mailto:x@example.com"});
    ASSERT_TRUE(wait_while_running(first_, [&] {
        return reports("bytes").size() == 3 && reports("files").size() == 2 && reports("attach").size() == 1;
    }));
    EXPECT_EQ(reports("attach").at(0), QJsonValue::Null);
    EXPECT_EQ(reports("files").contains(
                  QJsonDocument::fromJson(R"([{"token":"f2","name":"notes.txt"},{"token":"f3","name":"first.txt"}])")
                      .array()),
              true);
    QMap<QString, QString> texts;
    for (const QJsonValue& bytes : reports("bytes")) {
        texts.insert(bytes.toObject().value("token").toString(), bytes.toObject().value("text").toString());
    }
    EXPECT_EQ(texts.value("f2"), "notes in the second folder");
    EXPECT_EQ(texts.value("f3"), "first bytes");

    // An e-mail file goes to the viewer: nothing is held.
    launch_again(first_folder_, {"letter.eml"});
    pump(1500);
    EXPECT_EQ(reports("attach").size(), 1);
    EXPECT_EQ(reports("mailto").size(), 1);  // the files' launch routed no link
    EXPECT_EQ(server_.count("/dashboard/mail"), 1);
    EXPECT_EQ(first_.state(), QProcess::Running);
}

// File names are bytes: a Latin-1 name (E9 for "é") in the first launch, and
// in a later one a plain name in a folder with a Latin-1 name and a file: URL
// with %E9. Each file is held, listed with U+FFFD in its name, and read back
// byte for byte.
TEST_F(ProgramShell, FilesWhoseNamesAreNotUtf8AreHeldAndReadAsTheyAre) {
    const QByteArray first = QFile::encodeName(first_folder_);
    const QByteArray latin_folder = QFile::encodeName(home_.path()) + "/dossier \xe9t\xe9";
    ASSERT_EQ(::mkdir(latin_folder.constData(), 0700), 0);
    const QByteArray cafe_bytes("caf\xe9 \x00\xff\xfe bytes", 14);
    write_bytes(first + "/caf\xe9.txt", cafe_bytes);
    write_bytes(latin_folder + "/plain.txt", "plain bytes");
    const auto hex_of = [&](const QString& token) {
        for (const QJsonValue& bytes : reports("bytes")) {
            if (bytes.toObject().value("token").toString() == token) return bytes.toObject().value("hex").toString();
        }
        return QString();
    };

    start_bytes(first_, first, {"caf\xe9.txt"});
    ASSERT_TRUE(wait_while_running(
        first_, [&] { return reports("bytes").size() == 1; }, 90000))
        << server_.requests().join(", ").toStdString();
    EXPECT_EQ(reports("files").at(0).toArray(),
              QJsonDocument::fromJson(R"([{"token":"f1","name":"caf\ufffd.txt"}])").array());
    EXPECT_EQ(hex_of("f1"), QString::fromLatin1(cafe_bytes.toHex()));

    launch_again_bytes(latin_folder, {"plain.txt", "file://" + QUrl::toPercentEncoding(first, "/") + "/caf%E9.txt"});
    ASSERT_TRUE(wait_while_running(first_, [&] { return reports("bytes").size() == 3; }));
    EXPECT_TRUE(reports("files").contains(
        QJsonDocument::fromJson(R"([{"token":"f2","name":"plain.txt"},{"token":"f3","name":"caf\ufffd.txt"}])")
            .array()))
        << QJsonDocument(reports("files")).toJson().toStdString();
    EXPECT_EQ(hex_of("f2"), QString::fromLatin1(QByteArray("plain bytes").toHex()));
    EXPECT_EQ(hex_of("f3"), QString::fromLatin1(cafe_bytes.toHex()));
}

// Held files, and a list of them longer than 64 KiB, reach a mailbox page whose
// content security policy refuses connections to other origins, set as a
// header or as a <meta> element, as they reach a page without one.
TEST_F(ProgramShell, HeldFilesReachThePageWhateverItsPolicy) {
    QByteArray small(1024, Qt::Uninitialized), large(300 * 1024, Qt::Uninitialized);
    for (qsizetype index = 0; index < large.size(); ++index) large[index] = char((index * 7 + index / 251) % 256);
    std::copy(large.begin(), large.begin() + small.size(), small.begin());
    write(first_folder_ + "/read-small.bin", small);
    write(first_folder_ + "/read-large.bin", large);
    QStringList arguments{"read-small.bin", "read-large.bin"};
    for (int index = 0; index < 260; ++index) {
        const QString name = QStringLiteral("waiting-%1-%2.txt").arg(index).arg(QString(220, QLatin1Char('x')));
        write(first_folder_ + "/" + name, "");
        arguments << name;
    }
    const auto sha256 = [](const QByteArray& bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    };
    const QJsonObject expected{{"read-small.bin", sha256(small)}, {"read-large.bin", sha256(large)}};
    server_.set_page("/mailbox.js", reading_script, "text/javascript");
    const QByteArray policy = "default-src 'self'; connect-src 'self'";
    const QByteArray page = "<!doctype html><title>Mailbox</title><script src=\"/mailbox.js\"></script>";
    const QByteArray meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">";

    enum class Policy { None, Header, Meta };
    for (const Policy given : {Policy::None, Policy::Header, Policy::Meta}) {
        SCOPED_TRACE(int(given));
        if (given == Policy::Header) {
            server_.set_page_with_policy("/dashboard/mail", page, policy);
        } else {
            server_.set_page("/dashboard/mail", given == Policy::Meta ? meta + page : page);
        }
        const qsizetype reads_before = reports("read").size();
        start(first_, first_folder_, arguments);
        ASSERT_TRUE(wait_while_running(
            first_, [&] { return reports("read").size() == reads_before + 2; }, 90000))
            << server_.requests().join(", ").toStdString();
        const QJsonObject taken = reports("taken").last().toObject();
        EXPECT_EQ(taken.value("count").toInt(), 262);
        EXPECT_GE(taken.value("length").toInt(), 64 * 1024);
        QJsonObject read;
        for (qsizetype index = reads_before; index < reports("read").size(); ++index) {
            const QJsonObject one = reports("read").at(index).toObject();
            read.insert(one.value("name").toString(), one.value("sha256"));
        }
        EXPECT_EQ(read, expected);
        stop_program(first_);
    }
}

// A mailbox page whose policy sends replies through the channel starts reading
// 30 held files of 8 MiB and asks only for the first piece of each: the
// program lets go of the rest once the next pieces have not come within the
// reply store's expiry (60 s), and its own memory comes back. The same page
// reading them whole gets every byte.
TEST_F(ProgramShell, RepliesReadOnlyInPartAreLetGo) {
    const auto sha256 = [](const QByteArray& bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    };
    QByteArray content(8 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype index = 0; index < content.size(); ++index) content[index] = char((index * 7 + index / 251) % 256);
    QStringList arguments;
    QJsonObject expected;
    for (int file = 0; file < 30; ++file) {
        const QString name = QStringLiteral("read-%1.bin").arg(file, 2, 10, QLatin1Char('0'));
        content[0] = char(file);
        content[content.size() - 1] = char(file);
        write(first_folder_ + "/" + name, content);
        arguments << name;
        expected.insert(name, sha256(content));
    }
    const QByteArray policy = "default-src 'self'; connect-src 'self'";
    const QByteArray page = "<!doctype html><title>Mailbox</title><script src=\"/mailbox.js\"></script>";
    server_.set_page_with_policy("/dashboard/mail", page, policy);
    server_.set_page("/mailbox.js", first_pieces_script, "text/javascript");
    server_.set_page("/go", "");
    start(first_, first_folder_, arguments);
    ASSERT_TRUE(wait_while_running(
        first_, [&] { return !reports("taken").isEmpty(); }, 90000))
        << server_.requests().join(", ").toStdString();
    EXPECT_EQ(reports("taken").at(0).toObject().value("count").toInt(), 30);
    pump(2000);  // the page settles
    const qint64 program = first_.processId();
    const long long before = process_pss_kib(program);
    server_.set_page("/go", "go");
    ASSERT_TRUE(wait_while_running(
        first_, [&] { return !reports("first").isEmpty(); }, 90000));
    const long long holding = process_pss_kib(program);
    EXPECT_GT(holding - before, 150 * 1024) << before << " KiB before, " << holding << " KiB holding";
    // The program's own memory wanders by some tens of MiB as it runs: most of
    // what the replies took must come back.
    long long after = holding;
    EXPECT_TRUE(wait_while_running(
        first_,
        [&] {
            after = process_pss_kib(program);
            return after < before + (holding - before) / 4;
        },
        150000))
        << before << " KiB before, " << holding << " KiB holding, " << after << " KiB after";
    stop_program(first_);

    server_.set_page("/mailbox.js", reading_script, "text/javascript");
    start(first_, first_folder_, arguments);
    ASSERT_TRUE(wait_while_running(
        first_, [&] { return reports("read").size() == 30; }, 150000))
        << reports("read").size() << " files read";
    QJsonObject read;
    for (const QJsonValue& one : reports("read")) {
        read.insert(one.toObject().value("name").toString(), one.toObject().value("sha256"));
    }
    EXPECT_EQ(read, expected);
}

// While a navigation of the mailbox window waits for a server that never
// answers, what the program holds for the page stays within a bound however
// many requests the page sends; the page hears that it lost answers once the
// navigation ends, and then reads a real reply byte for byte.
TEST_F(ProgramShell, WhatWaitsForThePageDuringANavigationHasABound) {
    BusMonitor monitor(bus_.address(), {"type='signal',interface='com.canonical.Unity.LauncherEntry'"});
    QByteArray content(3 * 1024 * 1024 + 5, Qt::Uninitialized);
    for (qsizetype index = 0; index < content.size(); ++index) content[index] = char((index * 7 + index / 251) % 256);
    write(first_folder_ + "/read-me.bin", content);
    const QByteArray page = "<!doctype html><title>Mailbox</title><script src=\"/mailbox.js\"></script>";
    server_.set_page_with_policy("/dashboard/mail", page, "default-src 'self'; connect-src 'self'");
    server_.set_page("/mailbox.js", flooding_script, "text/javascript");
    server_.set_raw_answer("/stalled", "", LoopbackServer::AfterAnswer::HoldOpen);
    server_.set_page("/go", "");
#if defined(__SANITIZE_ADDRESS__)
    // An AddressSanitizer build keeps what the program frees in a quarantine of
    // 256 MiB, which the flood of small answers fills: a small one keeps the
    // figure the program's own.
    environment_.insert("ASAN_OPTIONS",
                        environment_.value("ASAN_OPTIONS", "detect_leaks=0") + ":quarantine_size_mb=16");
#endif
    start(first_, first_folder_, {"read-me.bin"});
    ASSERT_TRUE(wait_while_running(
        first_, [&] { return !reports("taken").isEmpty(); }, 90000))
        << server_.requests().join(", ").toStdString();
    EXPECT_EQ(reports("taken").at(0).toObject().value("count").toInt(), 1);
    pump(2000);  // the page settles
    const qint64 program = first_.processId();
    const long long before = process_anonymous_pss_kib(program);

    server_.set_page("/go", "navigate");
    ASSERT_TRUE(wait_while_running(first_, [&] { return server_.count("/stalled") > 0; }));
    server_.set_page("/go", "flood");
    // The badge changes once the program has taken every request before it.
    ASSERT_TRUE(wait_while_running(
        first_, [&] { return monitor.output().contains("int64 4242"); }, 120000));
    long long flooded = process_anonymous_pss_kib(program);
    pump(1000);
    flooded = std::max(flooded, process_anonymous_pss_kib(program));
    EXPECT_LT(flooded - before, 64 * 1024) << before << " KiB before, " << flooded << " KiB after the requests";

    server_.set_page("/go", "stop");
    ASSERT_TRUE(wait_while_running(
        first_, [&] { return !reports("read").isEmpty(); }, 120000))
        << server_.requests().mid(server_.requests().size() - 5).join(", ").toStdString();
    EXPECT_EQ(reports("read").at(0).toString(),
              QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
}

// The desktop's notification server is replaced during the run, by one that
// renders markup in the body: from then on the body reaches it escaped.
TEST_F(ProgramShell, AReplacedNotificationServerGetsTheBodyEscaped) {
    server_.set_page("/dashboard/mail", notifying_page);
    const QString body = R"(<a href="https://evil.example/">here</a> <img src="https://evil.example/p.png">)";
    auto plain = std::make_unique<FakeNotificationServer>(bus_.connect("plain"), QStringList{"body", "actions"});
    start(first_, first_folder_, {});
    ASSERT_TRUE(wait_while_running(
        first_, [&] { return !plain->calls.empty(); }, 90000));
    EXPECT_EQ(plain->calls.front().body, body);

    plain.reset();
    FakeNotificationServer markup(bus_.connect("markup"), {"body", "actions", "body-markup"});
    launch_again(second_folder_, {"mailto:ann@example.com"});
    ASSERT_TRUE(wait_while_running(first_, [&] { return !markup.calls.empty(); }));
    EXPECT_EQ(markup.calls.front().body, body.toHtmlEscaped());
    EXPECT_EQ(
        markup.calls.front().body,
        R"(&lt;a href=&quot;https://evil.example/&quot;&gt;here&lt;/a&gt; &lt;img src=&quot;https://evil.example/p.png&quot;&gt;)");
}

// The mailbox page went to the maker's site by a script, and from there to
// another mailbox page, which goes back while the maker's site holds the
// request and then answers 204: the page stays, and a file handed over by a
// later launch meanwhile reaches it.
TEST_F(ProgramShell, AFileHandedOverDuringABackToTheMakersSiteReachesTheMailPage) {
    server_.set_page("/dashboard/mail", going_back_page);
    server_.set_page("/away", maker_page);
    server_.set_page("/go", "");
    map_mail_host_to(environment_, server_.port(), TestHosts::MailAndWww);
    start(first_, first_folder_, {});
    ASSERT_TRUE(wait_while_running(
        first_, [&] { return !reports("ready").isEmpty(); }, 90000))
        << server_.requests().join(", ").toStdString();
    EXPECT_EQ(reports("ready").at(0).toString(), "?c");
    EXPECT_EQ(reports("files"), QJsonArray({QJsonArray()}));

    server_.hold("/away");
    server_.set_page("/go", "back");
    ASSERT_TRUE(wait_while_running(
        first_, [&] { return server_.held("/away") == 1; }, 30000));
    launch_again(first_folder_, {"first.txt"});
    pump(1000);
    EXPECT_EQ(server_.held("/away"), 1);
    server_.release("/away", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(wait_while_running(
        first_, [&] { return reports("files").size() == 2; }, 30000))
        << server_.requests().join(", ").toStdString();
    EXPECT_EQ(reports("files").at(1), QJsonArray({QJsonObject{{"token", "f1"}, {"name", "first.txt"}}}));
    EXPECT_EQ(reports("attach").size(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
