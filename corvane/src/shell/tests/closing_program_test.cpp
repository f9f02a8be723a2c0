// The real program with a mailbox page that holds unsent text, driven through
// the display as a person drives it: the menu's Quit (Ctrl+Q) and the window
// manager's close bring the engine's question, whose Cancel keeps the window
// and its page and whose OK quits; a page without unsent text goes at once.
// A window the page asks for never opens, and the page is told so; a link
// to another host that asks for a new window reaches the system's opener.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <optional>

#include "testing/home.h"
#include "testing/loopback_server.h"
#include "testing/program.h"
#include "testing/program_waiting.h"
#include "testing/stand_in_browser.h"
#include "testing/waiting.h"
#include "testing/x11_windows.h"

namespace {

// A message being written: once the draft holds text the page objects to
// being left. Its button asks for a window on the mail host, as a web mail
// application's "Open in new window" does; F2 follows a link to another host
// that asks for a new window. The page reports what happens
// as requests to /report?<kind>=<JSON>.
const QByteArray mailbox_page = R"HTML(<!doctype html>
<html><head><title>Mailbox</title></head><body>
<textarea id="draft" style="width:600px;height:300px"></textarea>
<a id="away" target="_blank" href="https://www.zorvik.example/away">away</a>
<button id="compose" style="position:fixed;left:700px;top:0;width:300px;height:300px">Open in new window</button>
<script>
const report = (kind, value) => {
  new Image().src = "/report?" + kind + "=" + encodeURIComponent(JSON.stringify(value));
};
addEventListener("beforeunload", event => {
  if (draft.value) { event.preventDefault(); event.returnValue = ""; }
});
draft.addEventListener("input", () => report("draft", draft.value));
document.getElementById("compose").addEventListener("click", () => {
  const opened = window.open("/dashboard/compose");
  report("opened", opened === null ? "null" : opened.closed ? "closed" : "open");
});
addEventListener("keydown", event => {
  if (event.key === "F2") {
    event.preventDefault();
    document.getElementById("away").click();
  }
});
draft.focus();
report("ready", true);
</script></body></html>)HTML";

const QString mailbox_title = QStringLiteral("Zorvik Mail");
// The engine's question on leaving a page.
const QString question_title = QStringLiteral("Javascript Confirm");

class ClosingProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.listening());
        server_.set_page("/dashboard/mail", mailbox_page);
        server_.set_page("/dashboard/compose", "<!doctype html><title>Compose</title>");
        server_.set_page("/report", "");
        server_.set_page("/away", "<!doctype html><title>Away</title>");
    }
    void TearDown() override { end_stand_in_browsers(home_.path()); }

    void start() {
        QProcessEnvironment environment = program_environment(home_.path());
        environment.insert("ZORVIK_MAIL_SERVER", QStringLiteral("https://mail.zorvik.example/"));
        map_mail_host_to(environment, server_.port());
        program_.emplace(environment);
        program_->start();
        ASSERT_TRUE(program_->process().waitForStarted(10000));
        ASSERT_TRUE(wait_while_running(
            program_->process(), [&] { return !reported("ready").isEmpty(); }, 90000))
            << server_.requests().join(", ").toStdString();
    }

    qint64 process_id() { return program_->process().processId(); }

    // The decoded JSON texts the page reported of a kind, in order.
    QStringList reported(const QString& kind) const {
        const QString prefix = "/report?" + kind + "=";
        QStringList values;
        for (const QString& request : server_.requests()) {
            if (request.startsWith(prefix)) values << QUrl::fromPercentEncoding(request.mid(prefix.size()).toUtf8());
        }
        return values;
    }

    // Presses a key in the mailbox window until the page reports the draft
    // changed (the keyboard may reach a web view only a while after it shows).
    void type_in_draft(char letter) {
        const qsizetype before = reported("draft").size();
        ASSERT_TRUE(wait_while_running(
            program_->process(),
            [&] {
                press_key_in_window_titled(process_id(), mailbox_title, std::uint32_t(letter));
                pump(200);
                return reported("draft").size() > before;
            },
            60000));
    }

    // Waits for the engine's question, and answers it with the key. The key
    // goes again while the question stays (the press may be taken and the
    // question gone before its release reaches it, which then fails).
    void answer_question(std::uint32_t key) {
        ASSERT_TRUE(wait_while_running(
            program_->process(), [&] { return window_titled_is_shown(process_id(), question_title); }, 60000));
        ASSERT_TRUE(wait_while_running(
            program_->process(),
            [&] {
                press_key_in_window_titled(process_id(), question_title, key);
                pump(300);
                return !window_titled_is_shown(process_id(), question_title);
            },
            30000));
    }

    void expect_quit_with_zero() {
        if (program_->process().state() != QProcess::NotRunning) {
            ASSERT_TRUE(program_->process().waitForFinished(60000));
        }
        EXPECT_EQ(program_->process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program_->process().exitCode(), 0);
    }

    LoopbackServer server_{LoopbackServer::Transport::Tls};
    QTemporaryDir home_;
    std::optional<ProgramProcess> program_;
};

TEST_F(ClosingProgram, QuitAndTheWindowManagersCloseAskWhileTextIsUnsent) {
    const struct {
        const char* how;
        std::function<bool(qint64 process_id)> close;
    } cases[] = {
        {"the menu's Quit",
         [](qint64 process_id) {
             return press_key_in_window_titled(process_id, mailbox_title, 'q', HeldKeys::Control);
         }},
        {"the window manager's close",
         [](qint64 process_id) { return close_window_titled(process_id, mailbox_title); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        start();
        type_in_draft('a');

        // Cancel: the window stays, and its page goes on running.
        ASSERT_TRUE(c.close(process_id()));
        ASSERT_TRUE(wait_while_running(
            program_->process(), [&] { return window_titled_is_shown(process_id(), question_title); }, 60000));
        // With ZORVIK_SCREENSHOTS set to a folder, the question over the
        // mailbox window goes there as a PNG (docs/leave-page-question.png).
        const QString folder = qEnvironmentVariable("ZORVIK_SCREENSHOTS");
        if (!folder.isEmpty() && &c == &cases[0]) {
            pump(500);
            QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/leave-page-question.png");
        }
        answer_question(escape_key);
        pump(1000);
        EXPECT_EQ(program_->process().state(), QProcess::Running);
        EXPECT_TRUE(window_titled_is_shown(process_id(), mailbox_title));
        const QString kept = reported("draft").constLast();
        type_in_draft('b');
        const QString typed = reported("draft").constLast();
        EXPECT_TRUE(typed.startsWith(kept.chopped(1)) && typed.endsWith("b\"")) << typed.toStdString();

        // OK: the program quits.
        ASSERT_TRUE(c.close(process_id()));
        answer_question(return_key);
        expect_quit_with_zero();
    }
}

TEST_F(ClosingProgram, APageWithoutUnsentTextClosesAtOnce) {
    start();
    ASSERT_TRUE(press_key_in_window_titled(process_id(), mailbox_title, 'q', HeldKeys::Control));
    bool asked = false;
    ASSERT_TRUE(wait_until(
        [&] {
            asked = asked || window_titled_is_shown(process_id(), question_title);
            return program_->process().state() == QProcess::NotRunning;
        },
        60000));
    EXPECT_FALSE(asked);
    expect_quit_with_zero();
}

TEST_F(ClosingProgram, ARequestedWindowIsRefusedInThePagesEyes) {
    ASSERT_EQ(
        install_stand_in_browser(home_.path(), QStringLiteral("--ignore-certificate-errors --host-resolver-rules=\"MAP "
                                                              "www.zorvik.example 127.0.0.1:%1\"")
                                                   .arg(server_.port())),
        "");
    start();
    // A click asks for a window on the mail host: none opens, and the page
    // gets null.
    ASSERT_TRUE(wait_while_running(
        program_->process(),
        [&] {
            click_in_window_titled(process_id(), mailbox_title, 850, 150);
            pump(200);
            return !reported("opened").isEmpty();
        },
        60000));
    EXPECT_EQ(reported("opened").constFirst(), "\"null\"");
    // A link to another host that asks for a new window: the system's opener
    // (the stand-in browser) fetches it.
    ASSERT_TRUE(press_key_in_window_titled(process_id(), mailbox_title, f2_key));
    ASSERT_TRUE(wait_while_running(
        program_->process(), [&] { return server_.count("/away") >= 1; }, 90000))
        << server_.requests().join(", ").toStdString();
    EXPECT_EQ(server_.count("/dashboard/compose"), 0);
    EXPECT_EQ(server_.count("/dashboard/mail"), 1);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
