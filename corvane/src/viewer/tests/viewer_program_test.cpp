// The real program under Xvfb, driven from the outside through the web
// engine's remote debugging endpoint: e-mail files of the first launch and of
// a later one open viewer windows of their own; the body runs no script and
// loads nothing from the network until "Show pictures"; a link goes to the
// desktop's handler; closing a viewer window frees its message; files whose
// names are not UTF-8 open too; a long body ends up whole in the body frame;
// an installed copy reads only with the readers' module of its own build.

#include "viewer/tests/another_machine.h"
#include "viewer/tests/devtools_client.h"
#include "msg/tests/msg_fixture.h"
#include "testing/byte_launch.h"
#include "testing/fake_file_manager.h"
#include "testing/files.h"
#include "testing/home.h"
#include "testing/loopback_server.h"
#include "testing/private_bus.h"
#include "testing/program.h"
#include "testing/program_waiting.h"
#include "testing/x11_windows.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace {

const QString viewer_page = QStringLiteral("app://localhost/email.html");

const QByteArray png = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");

// Every kind of network reference the sanitiser lets through, pointing at the
// pictures server, an inline picture, and a link that fills the top of the body.
QByteArray letter_eml(quint16 port) {
    QByteArray html = R"HTML(<html><head><style>@import url("http://127.0.0.1:PORT/import.css");
@font-face{font-family:Remote;src:url("http://127.0.0.1:PORT/font.woff")}
.x{background-image:url("http://127.0.0.1:PORT/css-url.png")}</style></head><body>
<a href="http://127.0.0.1:PORT/outside-link" style="display:block;height:60px;background:#e0f2fe">Open the offer</a>
<p class="x" style="font-family:Remote">Body text of the report.</p>
<img src="cid:logo@x" alt="logo"> <img src="http://127.0.0.1:PORT/remote.png" alt="remote">
<table background="http://127.0.0.1:PORT/background.png"><tr><td>cell</td></tr></table>
</body></html>)HTML";
    html.replace("PORT", QByteArray::number(port));
    return "From: Ann Example <ann@example.org>\r\n"
           "To: Bob <bob@example.org>, carol@example.org\r\n"
           "Cc: Dave <dave@example.org>\r\n"
           "Subject: Quarterly report\r\n"
           "Date: Tue, 01 Jul 2003 10:52:37 +0200\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
           "--outer\r\nContent-Type: multipart/related; boundary=\"inner\"\r\n\r\n"
           "--inner\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
           html +
           "\r\n--inner\r\nContent-Type: image/png\r\nContent-ID: <logo@x>\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           png.toBase64() +
           "\r\n--inner--\r\n"
           "--outer\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           QByteArray(1536, 'r').toBase64() +
           "\r\n--outer\r\nContent-Type: text/plain; name=\"notes.txt\"\r\n"
           "Content-Disposition: attachment; filename=\"notes.txt\"\r\n\r\n"
           "notes\r\n--outer--\r\n";
}

// An Outlook message with an inline picture, a remote picture and two
// attachments, the first of them large enough to see in the program's memory.
QByteArray note_msg(quint16 port, std::size_t plan_bytes) {
    using msg::testing::bytes_of;
    const std::string html =
        "<p>Visit notes for the site.</p><img src=\"cid:map@y\"> <img src=\"http://127.0.0.1:" + std::to_string(port) +
        "/msg-remote.png\">";
    const msg::Bytes picture(png.begin(), png.end());
    msg::testing::MsgFixture fixture;
    fixture.unicode_property("/", 0x0037, "Site visit")
        .unicode_property("/", 0x0C1A, "Erin")
        .unicode_property("/", 0x5D01, "erin@example.org")
        .unicode_property("/", 0x0E04, "Frank")
        .unicode_property("/", 0x007D, "Received: x\r\nDate: Wed, 02 Jul 2003 08:00:00 +0000\r\n")
        .binary_property("/", 0x1013, bytes_of(html))
        .attachment(0, picture, "map.png", "image/png", "<map@y>")
        .attachment(1, msg::Bytes(plan_bytes, 'p'), "plan.pdf", "application/pdf")
        .attachment(2, bytes_of("photo"), "photo.jpg", "image/jpeg");
    const msg::Bytes file = fixture.build();
    return QByteArray(reinterpret_cast<const char*>(file.data()), static_cast<qsizetype>(file.size()));
}

// What a person sees on a viewer page.
const QString snapshot_script = QStringLiteral(R"JS(({
  title: document.title,
  subject: document.getElementById("subject").textContent,
  people: [...document.querySelectorAll("#people dt, #people dd")].map(e => e.textContent),
  files: [...document.querySelectorAll("#files .file")].map(f =>
      [f.querySelector(".name").textContent, f.querySelector(".size").textContent]),
  filesShown: !document.getElementById("files").hidden,
  picturesBar: !document.getElementById("pictures").hidden,
  sandbox: document.getElementById("body").getAttribute("sandbox"),
  srcdoc: document.getElementById("body").srcdoc,
  location: location.href,
  size: [innerWidth, innerHeight],
}))JS");

// With ZORVIK_SCREENSHOTS set to a folder, the page as it is drawn goes there
// as a PNG (the pictures in docs/ come from here).
void keep_screenshot(DevToolsPage& page, const QString& name) {
    const QString folder = qEnvironmentVariable("ZORVIK_SCREENSHOTS");
    if (folder.isEmpty()) return;
    pump(500);
    const QJsonObject shot = page.send(QStringLiteral("Page.captureScreenshot"), {{"format", "png"}});
    QFile file(folder + "/" + name);
    if (file.open(QIODevice::WriteOnly)) file.write(QByteArray::fromBase64(shot["data"].toString().toLatin1()));
}

qint64 resident_kilobytes(qint64 process_id) {
    QFile status(QStringLiteral("/proc/%1/status").arg(process_id));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

class ViewerProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mail_server_.listening());
        ASSERT_TRUE(pictures_.listening());
        mail_server_.set_page("/dashboard/mail", "<!doctype html><title>Mailbox</title>Mailbox");
        for (const char* path :
             {"/remote.png", "/css-url.png", "/background.png", "/msg-remote.png", "/srcset.png", "/raw-url.png"}) {
            pictures_.set_page(path, png, "image/png");
        }
        pictures_.set_page("/import.css", "p{color:#111}", "text/css");
        pictures_.set_page("/font.woff", "", "font/woff");

        home_path_ = home_.path();
        QDir(home_path_).mkpath("mail");
        // The desktop's handler for web addresses records what it is given.
        const QString recorder = home_path_ + "/record-url";
        write(recorder, "#!/bin/sh\necho \"$1\" >> \"" + home_path_.toUtf8() + "/opened-urls\"\n");
        QFile::setPermissions(recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir(home_path_).mkpath("data/applications");
        write(home_path_ + "/data/applications/recorder.desktop",
              "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.toUtf8() +
                  " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        QDir(home_path_).mkpath("config");
        write(home_path_ + "/config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=recorder.desktop\n"
              "x-scheme-handler/https=recorder.desktop\n");

        // Attachments are saved into a download folder of the person's choosing.
        QDir(home_path_).mkpath("Saved mail");
        QDir(home_path_).mkpath("config/io.zorvik.mail");
        write(
            home_path_ + "/config/io.zorvik.mail/downloads.json",
            "{\"folder\":" +
                QJsonDocument(QJsonArray{home_path_ + "/Saved mail"}).toJson(QJsonDocument::Compact).mid(1).chopped(1) +
                "}");

        debugging_port_ = free_loopback_port();
        environment_ = program_environment(home_path_);
        environment_.insert("XDG_CURRENT_DESKTOP", "");
        environment_.insert("DBUS_SESSION_BUS_ADDRESS", bus_.address());
        environment_.insert("BROWSER", recorder);
        environment_.insert("ZORVIK_MAIL_SERVER", "https://mail.zorvik.example/");
        environment_.insert("QTWEBENGINE_REMOTE_DEBUGGING", QStringLiteral("127.0.0.1:%1").arg(debugging_port_));
        map_mail_host_to(environment_, mail_server_.port());
    }

    void TearDown() override { stop_program(first_); }

    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // This build's program, or another copy of it.
    void start(QProcess& process, const QStringList& arguments, const QString& program = program_path(),
               QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel) {
        process.setProcessEnvironment(environment_);
        process.setWorkingDirectory(home_path_ + "/mail");
        process.setProcessChannelMode(channels);
        process.start(program, arguments);
    }

    void launch_again(const QStringList& arguments, const QString& program = program_path()) {
        QProcess second;
        start(second, arguments, program);
        ASSERT_TRUE(second.waitForFinished(30000));
        EXPECT_EQ(second.exitCode(), 0);
    }

    QStringList picture_requests() const {
        QStringList requests = pictures_.requests();
        requests.sort();
        return requests;
    }

    QStringList opened_urls() const {
        QFile file(home_path_ + "/opened-urls");
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    PrivateBus bus_;
    LoopbackServer mail_server_{LoopbackServer::Transport::Tls};
    LoopbackServer pictures_{LoopbackServer::Transport::Plain};
    QTemporaryDir home_;
    QString home_path_;
    quint16 debugging_port_ = 0;
    QProcessEnvironment environment_;
    QProcess first_;
};

TEST_F(ViewerProgram, ShowsMessagesSafelyInWindowsOfTheirOwn) {
    const quint16 port = pictures_.port();
    write(home_path_ + "/mail/letter.eml", letter_eml(port));
    constexpr std::size_t plan_bytes = 48 * 1024 * 1024;
    write(home_path_ + "/mail/note.msg", note_msg(port, plan_bytes));
    const DevTools devtools(debugging_port_, first_);

    // The first launch's e-mail file opens its viewer, and no mailbox window.
    start(first_, {"letter.eml"});
    ASSERT_TRUE(first_.waitForStarted(10000));
    const auto letter = devtools.open(viewer_page, "Quarterly report", 90000);
    ASSERT_TRUE(letter && letter->connected()) << QJsonDocument(devtools.pages()).toJson().toStdString();
    QJsonObject shown = letter->evaluate(snapshot_script).toObject();
    EXPECT_EQ(shown["subject"].toString(), "Quarterly report");
    const QJsonArray people = shown["people"].toArray();
    ASSERT_EQ(people.size(), 8) << QJsonDocument(people).toJson().toStdString();
    EXPECT_EQ(people[0].toString(), "From");
    EXPECT_EQ(people[1].toString(), "Ann Example <ann@example.org>");
    EXPECT_EQ(people[3].toString(), "Bob <bob@example.org>, carol@example.org");
    EXPECT_EQ(people[5].toString(), "Dave <dave@example.org>");
    EXPECT_EQ(people[6].toString(), "Date");
    EXPECT_TRUE(people[7].toString().contains("2003")) << people[7].toString().toStdString();
    EXPECT_EQ(shown["files"].toArray(),
              QJsonDocument::fromJson(R"([["report.pdf","2 KB"],["notes.txt","1 KB"]])").array());
    EXPECT_TRUE(shown["picturesBar"].toBool());
    EXPECT_EQ(shown["sandbox"].toString(), "allow-popups allow-popups-to-escape-sandbox");
    const QString srcdoc = shown["srcdoc"].toString();
    EXPECT_TRUE(
        srcdoc.contains(R"(content="default-src 'none'; style-src 'unsafe-inline' ; img-src data:; font-src data:")"));
    EXPECT_TRUE(srcdoc.contains("Body text of the report."));
    EXPECT_TRUE(srcdoc.contains("data:image/png;base64,")) << "the inline picture";
    EXPECT_EQ(shown["size"].toArray(), QJsonArray({820, 760}));

    // The page's own helpers, in the real engine.
    const QJsonObject helpers = letter
                                    ->evaluate(R"JS(({
    escaped: escape(`a&b<c>d"e'f`),
    sizes: [0, 511, 1536, 1048575, 1048576, 1572864].map(size),
    off: policy(false),
    on: policy(true),
  }))JS")
                                    .toObject();
    EXPECT_EQ(helpers["escaped"].toString(), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
    EXPECT_EQ(helpers["sizes"].toArray(), QJsonArray({"1 KB", "1 KB", "2 KB", "1024 KB", "1.0 MB", "1.5 MB"}));
    EXPECT_EQ(helpers["off"].toString(),
              "default-src 'none'; style-src 'unsafe-inline' ; img-src data:; font-src data:");
    EXPECT_EQ(helpers["on"].toString(),
              "default-src 'none'; style-src 'unsafe-inline' https: http:; img-src data: https: http:; "
              "font-src data: https: http:");

    // Nothing reaches the network before the person asks for pictures.
    pump(2000);
    EXPECT_EQ(picture_requests(), QStringList());
    EXPECT_EQ(mail_server_.count("/dashboard/mail"), 0);

    // A link in the body goes to the desktop's handler; the viewer stays.
    const QJsonObject frame =
        letter->evaluate("JSON.parse(JSON.stringify(document.getElementById('body').getBoundingClientRect()))")
            .toObject();
    letter->click(frame["left"].toDouble() + 60, frame["top"].toDouble() + 16 + 30);
    ASSERT_TRUE(wait_while_running(first_, [&] { return !opened_urls().isEmpty(); }))
        << "the link never reached the desktop's handler";
    EXPECT_EQ(opened_urls(), QStringList{QStringLiteral("http://127.0.0.1:%1/outside-link").arg(port)});
    pump(500);
    EXPECT_EQ(letter->evaluate("location.href").toString(), viewer_page);
    EXPECT_EQ(devtools.pages().size(), 1);  // no window opened for it

    // "Save" puts the attachment into the download folder, and "Open folder"
    // asks the file manager to show it there.
    FakeFileManager file_manager(bus_.connect("file-manager"));
    letter->evaluate("document.querySelector('#files .file button').click()");
    const QString saved_text = QStringLiteral("Downloaded report.pdf to %1/Saved mail.").arg(home_path_);
    EXPECT_TRUE(wait_while_running(first_, [&] {
        return letter
                   ->evaluate(
                       "document.getElementById('saved').hidden ? '' : "
                       "document.getElementById('savedText').textContent")
                   .toString() == saved_text;
    })) << letter->evaluate("document.getElementById('savedText').textContent").toString().toStdString();
    QFile saved_file(home_path_ + "/Saved mail/report.pdf");
    ASSERT_TRUE(saved_file.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved_file.readAll(), QByteArray(1536, 'r'));
    letter->evaluate("document.getElementById('reveal').click()");
    ASSERT_TRUE(wait_while_running(first_, [&] { return !file_manager.shown.empty(); }))
        << "the file manager was never asked";
    EXPECT_EQ(file_manager.shown.front().uris,
              QStringList{QUrl::fromLocalFile(home_path_ + "/Saved mail/report.pdf").toString(QUrl::FullyEncoded)});
    keep_screenshot(*letter, "viewer-window-eml.png");

    // "Show pictures" lets every kind of reference through.
    letter->evaluate("document.getElementById('show').click()");
    const QStringList remote = {"/background.png", "/css-url.png", "/font.woff", "/import.css", "/remote.png"};
    EXPECT_TRUE(wait_while_running(first_, [&] {
        const QStringList requests = picture_requests();
        return std::all_of(remote.begin(), remote.end(), [&](const QString& path) { return requests.contains(path); });
    })) << picture_requests().join(", ").toStdString();
    EXPECT_TRUE(letter->evaluate("document.getElementById('pictures').hidden").toBool());

    // Whatever markup reaches the frame, its scripts and event handlers never
    // run, even once pictures from the network are allowed; srcset and style
    // references wait for "Show pictures" like the rest.
    const QString raw =
        QStringLiteral(R"RAW(<script>new Image().src="http://127.0.0.1:%1/script-ran"</script>)RAW"
                       R"RAW(<img src="data:," onerror="new Image().src='http://127.0.0.1:%1/handler-ran'">)RAW"
                       R"RAW(<svg onload="new Image().src='http://127.0.0.1:%1/svg-handler-ran'"></svg>)RAW"
                       R"RAW(<body onload="new Image().src='http://127.0.0.1:%1/body-handler-ran'">)RAW"
                       R"RAW(<img srcset="http://127.0.0.1:%1/srcset.png 1x">)RAW"
                       R"RAW(<div style="background:url(http://127.0.0.1:%1/raw-url.png)">raw</div>)RAW")
            .arg(port);
    const qsizetype before_raw = pictures_.requests().size();
    letter->evaluate(
        QStringLiteral("email = Object.assign({}, email, {html: %1}); draw(false)")
            .arg(QString::fromUtf8(QJsonDocument(QJsonArray{raw}).toJson(QJsonDocument::Compact)).mid(1).chopped(1)));
    pump(2000);
    EXPECT_EQ(pictures_.requests().size(), before_raw) << pictures_.requests().join(", ").toStdString();
    letter->evaluate("draw(true)");
    EXPECT_TRUE(wait_while_running(first_, [&] {
        return pictures_.requests().contains("/srcset.png") && pictures_.requests().contains("/raw-url.png");
    })) << picture_requests().join(", ").toStdString();
    pump(1500);
    for (const QString& path : picture_requests()) EXPECT_FALSE(path.endsWith("-ran")) << path.toStdString();

    // A later launch's Outlook message opens a window of its own.
    launch_again({"note.msg"});
    const auto note = devtools.open(viewer_page, "Site visit", 60000);
    ASSERT_TRUE(note && note->connected());
    shown = note->evaluate(snapshot_script).toObject();
    EXPECT_EQ(shown["people"].toArray().at(1).toString(), "Erin <erin@example.org>");
    EXPECT_EQ(shown["people"].toArray().at(3).toString(), "Frank");
    EXPECT_EQ(shown["files"].toArray(),
              QJsonDocument::fromJson(R"([["plan.pdf","48.0 MB"],["photo.jpg","1 KB"]])").array());
    EXPECT_TRUE(shown["srcdoc"].toString().contains("Visit notes for the site."));
    EXPECT_TRUE(shown["srcdoc"].toString().contains("data:image/png;base64,"));
    EXPECT_TRUE(shown["picturesBar"].toBool());
    keep_screenshot(*note, "viewer-window-msg.png");
    pump(1000);
    EXPECT_FALSE(pictures_.requests().contains("/msg-remote.png"));
    note->evaluate("document.getElementById('show').click()");
    EXPECT_TRUE(wait_while_running(first_, [&] { return pictures_.requests().contains("/msg-remote.png"); }));
    EXPECT_EQ(mail_server_.count("/dashboard/mail"), 0);

    // Closing the window drops its message, attachments and all.
    const qint64 before_close = resident_kilobytes(first_.processId());
    // A busy desktop may drop the first request; a person would click again.
    bool closed = false;
    for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
        ASSERT_TRUE(close_window_titled(first_.processId(), "Site visit"));
        closed = static_cast<bool>(wait_while_running(
            first_, [&] { return devtools.pages().size() == 1; }, 15000));
    }
    EXPECT_TRUE(closed) << QJsonDocument(devtools.pages()).toJson().toStdString();
    EXPECT_TRUE(wait_while_running(
        first_,
        [&] { return resident_kilobytes(first_.processId()) < before_close - qint64(plan_bytes / 1024) * 3 / 4; }))
        << before_close << " kB before, " << resident_kilobytes(first_.processId()) << " kB after";
    EXPECT_EQ(first_.state(), QProcess::Running);
}

// E-mail files whose names are not UTF-8 (Latin-1 E9 for "é") open: as a
// relative path on the first launch, and as a file: URL with %E9 on a later
// one. A message without a subject has its file name, with U+FFFD, as the
// window's title.
TEST_F(ViewerProgram, OpensFilesWhoseNamesAreNotUtf8) {
    const QByteArray folder = QFile::encodeName(home_path_ + "/mail");
    for (const auto& [name, bytes] : {std::pair<QByteArray, QByteArray>{
                                          "r\xe9ponse.eml", "From: Ann <ann@example.org>\r\n\r\nNo subject here.\r\n"},
                                      {"caf\xe9.eml", "Subject: Caf\xc3\xa9 plans\r\n\r\nSee you there.\r\n"}}) {
        std::ofstream file((folder + "/" + name).toStdString(), std::ios::binary);
        file << bytes.toStdString();
    }
    const DevTools devtools(debugging_port_, first_);

    first_.setProcessEnvironment(environment_);
    start_with_bytes(first_, program_path(), {"r\xe9ponse.eml"}, folder);
    const auto reply = devtools.open(viewer_page, "(no subject)", 90000);
    ASSERT_TRUE(reply && reply->connected()) << QJsonDocument(devtools.pages()).toJson().toStdString();
    EXPECT_TRUE(wait_while_running(first_, [&] {
        return reply->evaluate("document.getElementById('body').srcdoc").toString().contains("No subject here.");
    }));

    QProcess second;
    second.setProcessEnvironment(environment_);
    start_with_bytes(second, program_path(), {"file://" + QUrl::toPercentEncoding(folder, "/") + "/caf%E9.eml"});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    const auto plans = devtools.open(viewer_page, QStringLiteral("Caf\u00e9 plans"), 60000);
    ASSERT_TRUE(plans && plans->connected()) << QJsonDocument(devtools.pages()).toJson().toStdString();
    EXPECT_EQ(mail_server_.count("/dashboard/mail"), 0);

    // The title as the desktop shows it: closing the window found by it
    // leaves the other viewer.
    ASSERT_TRUE(close_window_titled(first_.processId(), QStringLiteral("r\ufffdponse.eml")));
    EXPECT_TRUE(wait_while_running(
        first_, [&] { return devtools.pages().size() == 1; }, 15000));
}

// The attached message of the crowded letter, with the line breaks it has in the file.
const QByteArray forwarded_message =
    "From: Gus <gus@example.org>\r\nSubject: Minutes\r\nContent-Type: text/plain\r\n\r\n"
    "Minutes of the meeting.\r\nNothing else.";

// A letter to 150 people with 40 attachments, one of them a message, and a
// picture whose address has no scheme, on the mail host.
QByteArray crowded_eml() {
    QByteArray to;
    for (int person = 1; person <= 150; ++person) {
        to += (person > 1 ? ",\r\n " : "") + QByteArray("Person ") + QByteArray::number(person) + " <person" +
              QByteArray::number(person) + "@example.org>";
    }
    QByteArray eml = "From: Ann Example <ann@example.org>\r\nTo: " + to +
                     "\r\nSubject: Crowded\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
                     "--outer\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                     "<div style=\"background:#ff00ff;height:120px\">top</div>"
                     "<p>Body of the crowded letter.</p><img src=\"//mail.zorvik.example/scheme-relative.png\">\r\n"
                     "--outer\r\nContent-Type: message/rfc822\r\n\r\n" +
                     forwarded_message + "\r\n";
    for (int file = 1; file < 40; ++file) {
        eml += "--outer\r\nContent-Type: text/plain; name=\"file" + QByteArray::number(file) +
               ".txt\"\r\nContent-Disposition: attachment\r\n\r\ncontent " + QByteArray::number(file) + "\r\n";
    }
    return eml + "--outer--\r\n";
}

// However many people and attachments a message has, its body keeps at least
// half of the window; a picture without a scheme comes over https; a saved
// attached message is the bytes the file holds; and the saved notice covers
// no button and goes away.
TEST_F(ViewerProgram, KeepsTheBodyInViewAndSavesExactly) {
    mail_server_.set_page("/scheme-relative.png", png, "image/png");
    write(home_path_ + "/mail/crowded.eml", crowded_eml());
    const DevTools devtools(debugging_port_, first_);
    start(first_, {"crowded.eml"});
    ASSERT_TRUE(first_.waitForStarted(10000));
    const auto page = devtools.open(viewer_page, "Crowded", 90000);
    ASSERT_TRUE(page && page->connected());
    EXPECT_EQ(page->evaluate("document.querySelectorAll('#files .file').length").toInt(), 40);
    const QJsonObject frame = page->evaluate(R"JS((r => ({top: r.top, bottom: r.bottom, height: r.height,
        window: innerHeight, scrolls: document.scrollingElement.scrollHeight > innerHeight}))(
        document.getElementById("body").getBoundingClientRect()))JS")
                                  .toObject();
    EXPECT_GE(frame["height"].toDouble(), frame["window"].toDouble() / 2)
        << QJsonDocument(frame).toJson().toStdString();
    EXPECT_LE(frame["bottom"].toDouble(), frame["window"].toDouble());
    EXPECT_FALSE(frame["scrolls"].toBool());
    EXPECT_TRUE(page->evaluate("document.getElementById('body').srcdoc")
                    .toString()
                    .contains(R"(src="https://mail.zorvik.example/scheme-relative.png")"));

    // "Show pictures" fetches it from the mail host, over https.
    EXPECT_TRUE(page->evaluate("!document.getElementById('pictures').hidden").toBool());
    page->evaluate("document.getElementById('show').click()");
    EXPECT_TRUE(wait_while_running(first_, [&] { return mail_server_.count("/scheme-relative.png") == 1; }))
        << mail_server_.requests().join(", ").toStdString();

    // The attached message is saved as the file holds it.
    const QString save_named =
        "(name => [...document.querySelectorAll('#files .file')].find(f => "
        "f.querySelector('.name').textContent === name).querySelector('button').click())";
    page->evaluate(save_named + "('Minutes.eml')");
    const QString notice =
        "document.getElementById('saved').hidden ? '' : "
        "document.getElementById('savedText').textContent";
    ASSERT_TRUE(wait_while_running(
        first_, [&] { return page->evaluate(notice).toString().startsWith("Downloaded Minutes.eml"); }));
    QFile saved(home_path_ + "/Saved mail/Minutes.eml");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), forwarded_message);

    // While the notice shows, every Save button in view still takes the click.
    EXPECT_EQ(page->evaluate(R"JS((() => {
  const top = document.getElementById("top");
  const notice = document.getElementById("saved").getBoundingClientRect();
  let covered = 0;
  for (const button of document.querySelectorAll("#files button")) {
    button.scrollIntoView({block: "nearest"});
    const r = button.getBoundingClientRect();
    const overlaps = r.left < notice.right && notice.left < r.right && r.top < notice.bottom && notice.top < r.bottom;
    if (overlaps || document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) !== button) covered += 1;
  }
  top.scrollTop = 0;
  return covered;
})())JS"),
              QJsonValue(0));
    // It leaves on its own after a few seconds, and at once by its close button.
    EXPECT_TRUE(wait_while_running(
        first_, [&] { return page->evaluate(notice).toString().isEmpty(); }, 20000));
    page->evaluate(save_named + "('file1.txt')");
    ASSERT_TRUE(wait_while_running(
        first_, [&] { return page->evaluate(notice).toString().startsWith("Downloaded file1.txt"); }));
    page->evaluate("document.getElementById('dismiss').click()");
    EXPECT_TRUE(page->evaluate("document.getElementById('saved').hidden").toBool());
}

// A letter whose HTML body is long (about 300 KB), in a remote font, with
// remote pictures at its beginning and at its end.
QByteArray long_eml(quint16 port) {
    const QByteArray remote = "http://127.0.0.1:" + QByteArray::number(port);
    QByteArray html = "<style>@font-face{font-family:Remote;src:url(\"" + remote +
                      "/long.woff\")}p{font-family:Remote}</style>"
                      "<div style=\"background:#ff00ff;height:120px\">top</div><img src=\"" +
                      remote + "/long-top.png\">";
    for (int item = 1; item <= 3000; ++item) {
        html += "<p>Item " + QByteArray::number(item) + " of the minutes: read, discussed and agreed.</p>\r\n";
    }
    html += "<p>The last line of the minutes.</p><img src=\"" + remote + "/long-remote.png\">";
    return "From: Ann <ann@example.org>\r\nSubject: Long minutes\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/html; charset=utf-8\r\n\r\n" +
           html + "\r\n";
}

// A long body is shown in full in the sandboxed body frame, with the frame's
// policy, and nothing is left over it within a few seconds, with pictures off
// and after "Show pictures", although the host of its pictures and font sends
// half of each and then stalls. "Show pictures" while the body is being
// swapped in still wins.
TEST_F(ViewerProgram, ShowsALongBodyWhole) {
    for (const auto& [path, type] :
         {std::pair{"/long-top.png", "image/png"}, {"/long-remote.png", "image/png"}, {"/long.woff", "font/woff"}}) {
        pictures_.set_raw_answer(path,
                                 QByteArray("HTTP/1.1 200 OK\r\nContent-Type: ") + type + "\r\nContent-Length: " +
                                     QByteArray::number(png.size()) + "\r\n\r\n" + png.left(png.size() / 2),
                                 LoopbackServer::AfterAnswer::HoldOpen);
    }
    write(home_path_ + "/mail/long.eml", long_eml(pictures_.port()));
    const DevTools devtools(debugging_port_, first_);
    start(first_, {"long.eml"});
    ASSERT_TRUE(first_.waitForStarted(10000));
    const auto page = devtools.open(viewer_page, "Long minutes", 90000);
    ASSERT_TRUE(page && page->connected());
    const QString settled = QStringLiteral(R"JS((() => {
  const body = document.getElementById("body");
  const opening = document.getElementById("opening");
  const r = document.getElementById("frames").getBoundingClientRect();
  return opening.hidden && !opening.hasAttribute("srcdoc") &&
         document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === body &&
         body.srcdoc.includes("The last line of the minutes.") && body.srcdoc.includes(POLICY);
})())JS");
    const auto settles_with = [&](const QString& policy) {
        return wait_while_running(
            first_, [&] { return page->evaluate(QString(settled).replace("POLICY", "'" + policy + "'")).toBool(); },
            8000);
    };
    EXPECT_TRUE(settles_with("img-src data:;"));
    EXPECT_EQ(page->evaluate("[...document.querySelectorAll('#frames iframe')].map(f => f.getAttribute('sandbox'))"),
              QJsonValue(QJsonArray{"allow-popups allow-popups-to-escape-sandbox",
                                    "allow-popups allow-popups-to-escape-sandbox"}));
    EXPECT_EQ(pictures_.count("/long-remote.png"), 0);

    page->evaluate("document.getElementById('show').click()");
    EXPECT_TRUE(settles_with("img-src data: https: http:;"));
    EXPECT_TRUE(wait_while_running(first_, [&] {
        return pictures_.count("/long-top.png") >= 1 && pictures_.count("/long-remote.png") >= 1 &&
               pictures_.count("/long.woff") >= 1;
    })) << picture_requests().join(", ").toStdString();

    page->evaluate("draw(false); requestAnimationFrame(() => draw(true))");
    EXPECT_TRUE(settles_with("img-src data: https: http:;"));
}

// When none of the launch's e-mail files can be read, the mailbox window
// opens instead.
TEST_F(ViewerProgram, OpensTheMailboxWhenNoViewerOpens) {
    start(first_, {"missing.eml"});
    ASSERT_TRUE(first_.waitForStarted(10000));
    EXPECT_TRUE(wait_while_running(
        first_, [&] { return mail_server_.count("/dashboard/mail") == 1; }, 90000));
}

// Whether the process has the library of that name loaded.
bool has_library_loaded(qint64 process, const QByteArray& name) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(process));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/" + name);
}

// The message readers, with GMime and the libraries it brings, are loaded
// with the first message, not at start.
TEST_F(ViewerProgram, LoadsTheReadersWithTheFirstMessage) {
    write(home_path_ + "/mail/hello.eml", "From: Ann <ann@example.org>\r\nSubject: Hello there\r\n\r\nHi.\r\n");
    const DevTools devtools(debugging_port_, first_);
    start(first_, {});
    ASSERT_TRUE(first_.waitForStarted(10000));
    ASSERT_TRUE(wait_while_running(
        first_, [&] { return mail_server_.count("/dashboard/mail") == 1; }, 90000));
    EXPECT_FALSE(has_library_loaded(first_.processId(), "libgmime-3.0.so.0"));

    launch_again({"hello.eml"});
    const auto page = devtools.open(viewer_page, "Hello there", 90000);
    ASSERT_TRUE(page && page->connected());
    EXPECT_TRUE(has_library_loaded(first_.processId(), "libgmime-3.0.so.0"));
}

// Installs this build into the folder as a package would: `cmake --install`, stripped.
void install_program(const QString& prefix) {
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(ZORVIK_CMAKE),
                  {"--install", QStringLiteral(ZORVIK_BINARY_DIR), "--prefix", prefix, "--strip"});
    ASSERT_TRUE(install.waitForFinished(180000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
}

// Puts a file in the place of another as a package manager does: written
// beside it, then renamed over it.
void replace_file(const QString& target, const QString& replacement) {
    const QString incoming = target + ".incoming";
    ASSERT_TRUE(QFile::copy(replacement, incoming));
    ASSERT_EQ(std::rename(QFile::encodeName(incoming).constData(), QFile::encodeName(target).constData()), 0);
}

// An installed copy reads only with the readers' module it was installed
// with: one that an upgrade puts in its place while the copy runs changes
// nothing; a copy that starts beside another build's module stays up and asks
// for a restart for every message, one that starts without a module asks to
// be installed again, and each says why on standard error.
TEST_F(ViewerProgram, AnInstalledCopyReadsOnlyWithItsOwnReaders) {
    QTemporaryDir prefix;
    ASSERT_NO_FATAL_FAILURE(install_program(prefix.path()));
    const QString installed = prefix.path() + "/bin/zorvik-mail";
    const QString module = QDir(prefix.path()).canonicalPath() + "/" + ZORVIK_INSTALLED_READER_MODULE;
    ASSERT_TRUE(QFile::exists(module));
    write(home_path_ + "/mail/hello.eml", "From: Ann <ann@example.org>\r\nSubject: Hello there\r\n\r\nHi.\r\n");
    // The person has declined the default-app offer, which an installed copy makes.
    QDir(home_path_).mkpath("data/Zorvik Mail");
    write(home_path_ + "/data/Zorvik Mail/default-app-not-now", "");
    const DevTools devtools(debugging_port_, first_);
    const QString body = QStringLiteral("document.getElementById('body').srcdoc");

    start(first_, {}, installed);
    ASSERT_TRUE(first_.waitForStarted(10000));
    ASSERT_TRUE(wait_while_running(
        first_, [&] { return mail_server_.count("/dashboard/mail") == 1; }, 90000));
    ASSERT_NO_FATAL_FAILURE(replace_file(module, QStringLiteral(ZORVIK_READERS_OF_ANOTHER_BUILD)));
    launch_again({"hello.eml"}, installed);
    const auto hello = devtools.open(viewer_page, "Hello there", 90000);
    ASSERT_TRUE(hello && hello->connected()) << QJsonDocument(devtools.pages()).toJson().toStdString();
    EXPECT_TRUE(wait_while_running(first_, [&] { return hello->evaluate(body).toString().contains("Hi."); }));
    EXPECT_EQ(first_.state(), QProcess::Running);
    stop_program(first_);

    const struct {
        const char* module;
        const char* notice;
        const char* reason;
        const char* screenshot;
    } starts[] = {
        {"of another build", "Zorvik Mail was updated and must be restarted to open messages.",
         " is of another build (build identity ", "viewer-window-restart.png"},
        // Another build's module for another machine: a restart cannot mend it.
        {"of another machine",
         "Zorvik Mail could not load its message readers. Reinstall Zorvik Mail to open messages.",
         " is not an ELF file of this machine", nullptr},
        {"missing", "Zorvik Mail could not load its message readers. Reinstall Zorvik Mail to open messages.",
         " is missing", "viewer-window-readers-missing.png"},
    };
    for (const auto& beside : starts) {
        SCOPED_TRACE(beside.module);
        if (QByteArray(beside.module) == "of another machine") {
            const std::string another_build = read_file(ZORVIK_READERS_OF_ANOTHER_BUILD);
            const std::string bytes = for_another_machine(another_build);
            write(home_path_ + "/of-another-machine.so", QByteArray(bytes.data(), qsizetype(bytes.size())));
            ASSERT_NO_FATAL_FAILURE(replace_file(module, home_path_ + "/of-another-machine.so"));
        }
        if (QByteArray(beside.module) == "missing") {
            ASSERT_TRUE(QFile::remove(module));
        }
        QProcess copy;
        start(copy, {"hello.eml"}, installed, QProcess::SeparateChannels);
        ASSERT_TRUE(copy.waitForStarted(10000));
        const DevTools copy_pages(debugging_port_, copy);
        const auto notice = copy_pages.open(viewer_page, "hello.eml", 90000);
        ASSERT_TRUE(notice && notice->connected()) << QJsonDocument(copy_pages.pages()).toJson().toStdString();
        EXPECT_TRUE(wait_while_running(copy, [&] { return notice->evaluate(body).toString().contains(beside.notice); }))
            << notice->evaluate(body).toString().toStdString();
        if (beside.screenshot != nullptr) keep_screenshot(*notice, beside.screenshot);
        EXPECT_EQ(copy.state(), QProcess::Running);
        stop_program(copy);
        const QString errors = QString::fromUtf8(copy.readAllStandardError());
        EXPECT_TRUE(errors.contains("Zorvik Mail could not load its message readers: " + module + beside.reason))
            << errors.toStdString();
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
