// Browser sign-in end to end: the program's shell in a real web view on the
// mail host (a local HTTPS server reached through host-resolver rules), the
// real xdg-open in a home of the test's own whose default https handler is a
// stand-in desktop entry, and the real Chromium, headless, as the browser.

#include "pages/asset_table.h"
#include "desktopauth/callback_request.h"
#include "desktopauth/pkce.h"
#include "framework/core/application.h"
#include "framework/core/local_origin.h"
#include "testing/loopback_client.h"
#include "shell/mail_label.h"
#include "startup/program.h"
#include "signin/sign_in_attempt.h"
#include "startup/startup_context.h"
#include "startup/tests/program_under_test.h"
#include "testing/home.h"
#include "testing/loopback_server.h"
#include "testing/page_scripts.h"
#include "testing/program.h"
#include "testing/program_waiting.h"
#include "testing/stand_in_browser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QWebEnginePage>

#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

namespace {

// Runs sign-ins against one TLS server, one application and one program that the whole suite
// shares, while SetUp gives each test a new mailbox window. main picks the port and maps the test
// hosts to it before Qt starts, and the suite's setup then listens on that same port. A shared
// setting, sign_in_page, decides how the server answers the browser: back to the callback with the
// right or a wrong state, or not at all. The tests read the outcome from the request log, the
// status line and the page files in the home folder; the log outlives a test, so they compare
// counts taken before and after.
quint16 server_port = 0;
std::unique_ptr<QTemporaryDir> home;

const QByteArray mailbox_page = R"HTML(<!doctype html>
<html><head><title>Mailbox</title></head><body>Mailbox</body></html>)HTML";
// Has no form of its own, so a form found in the window later could only have been put there by a
// hand-over.
const QByteArray outside_page = R"HTML(<!doctype html>
<html><head><title>Outside</title></head><body>A check page outside the mail server</body></html>)HTML";

// What the mail server's sign-in page does with the browser.
enum class SignInPage { Redirect, RedirectWithWrongState, Stay };

class SignInProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Listens on the port chosen in main, not on a free one of its own, because the host
        // mapping already names it.
        server = std::make_unique<LoopbackServer>(LoopbackServer::Transport::Tls, server_port);
        ASSERT_TRUE(server->listening());
        server->set_page("/dashboard/mail", mailbox_page);
        server->set_page("/login", "<!doctype html><title>Login</title>");
        server->set_page("/outside", outside_page);
        server->set_handler("/auth/desktop", [](const LoopbackServer::Request& request) {
            const QUrlQuery query(QUrl(QString::fromUtf8(request.target)));
            // Read at each request, so a test can change the server's behaviour by setting
            // sign_in_page before it starts the sign-in.
            if (sign_in_page == SignInPage::Stay) {
                return QByteArray(
                    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 21\r\n"
                    "Connection: close\r\n\r\n<p>Use your passkey</p>");
            }
            // The wrong state is a fixed run of 32 letters that ignores the query, while the port
            // is still the real one, so the callback arrives and only its state is off.
            const QString state =
                sign_in_page == SignInPage::Redirect ? query.queryItemValue("state") : QString(32, 'w');
            const QByteArray location = "http://127.0.0.1:" + query.queryItemValue("port").toUtf8() +
                                        "/callback?state=" + state.toUtf8() + "&code=code-from-the-server_7";
            return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        });
        server->set_handler("/api/desktop-auth/adopt", [](const LoopbackServer::Request&) {
            return QByteArray(
                "HTTP/1.1 303 See Other\r\nLocation: /dashboard/mail?signed-in=1\r\n"
                "Content-Length: 0\r\nConnection: close\r\n\r\n");
        });

        // The desktop: the stand-in is the default handler of web addresses. Every host
        // but the mail host and the loopback address is unreachable for it.
        ASSERT_EQ(install_stand_in_browser(
                      home->path(), QStringLiteral("--disable-features=HttpsUpgrades --ignore-certificate-errors "
                                                   "--host-resolver-rules=\"MAP mail.zorvik.example 127.0.0.1:%1, "
                                                   "MAP * ~NOTFOUND, EXCLUDE 127.0.0.1\"")
                                        .arg(server_port)),
                  QString());

        startup::ProgramUnderTest built = startup::make_program_under_test();
        app = std::move(built.app);
        mail_program = std::move(built.program);
    }

    // Takes things down against the order of their creation: windows before the program and
    // application they belong to, the server last.
    static void TearDownTestSuite() {
        for (framework::WebWindow* window : app->windows()) delete window;
        mail_program.reset();
        app.reset();
        server.reset();
    }

    void SetUp() override {
        // A test that chose Stay or the wrong state would otherwise pass its choice on to the next
        // one.
        sign_in_page = SignInPage::Redirect;
        // The window of the previous test goes first, so the lookup by label below finds the one
        // opened here.
        if (framework::WebWindow* open = app->window(shell::main_mail_label)) delete open;
        mail_program->mailboxes().open_mailbox_window();
        window = app->window(shell::main_mail_label);
        ASSERT_NE(window, nullptr);
        // Both path and load state are checked, since scripts evaluated earlier could run in a
        // document that is about to be replaced.
        ASSERT_TRUE(wait_until([&] {
            return evaluate(*window, "location.pathname + ' ' + document.readyState") ==
                   QJsonValue("/dashboard/mail complete");
        }));
    }

    void TearDown() override { end_stand_in_browsers(home->path()); }

    // The page a browser ended on, once one has.
    static QString browser_page() {
        // Gives the first page with content in the order of the listing, not the newest, so a test
        // that reads it calls forget_browser_pages() first. A file that exists but is still empty
        // is passed over, because the browser may not have written it yet.
        for (const QString& name : QDir(home->path()).entryList({"page-*.html"})) {
            QFile file(home->path() + "/" + name);
            if (file.open(QIODevice::ReadOnly)) {
                const QString text = QString::fromUtf8(file.readAll());
                if (!text.isEmpty()) return text;
            }
        }
        return {};
    }
    static void forget_browser_pages() {
        for (const QString& name : QDir(home->path()).entryList({"page-*.html"}))
            QFile::remove(home->path() + "/" + name);
    }

    // The arguments are pasted into the script as they are, so they must be a valid JavaScript
    // object. The reply is kept in the page, and the script itself ends in 0, so evaluate gets a
    // number and not a promise. Returns once the waiting page has loaded.
    void sign_in_in_browser(const QString& arguments = "{method: 'passkey'}") {
        evaluate(*window, "(window.__ZORVIK__.core.invoke('sign_in_in_browser', " + arguments +
                              ").then(v => { window.reply = v; }, e => { window.reply = String(e); }), 0)");
        ASSERT_TRUE(wait_until([&] {
            return evaluate(*window, "location.href + ' ' + document.readyState") ==
                   QJsonValue("app://localhost/signin.html complete");
        }));
    }

    QString status_line() {
        // A page without a status element gives null, which turns into an empty string, the same
        // as an empty status line.
        return evaluate(*window,
                        "document.getElementById('status') ? document.getElementById('status').textContent : null")
            .toString();
    }

    // The query of the latest sign-in request the browser made.
    static std::optional<QUrlQuery> sign_in_query() {
        const auto requests = server->requests_to("/auth/desktop");
        // Callers that dereference the result directly first wait until the log has grown.
        if (requests.isEmpty()) return std::nullopt;
        return QUrlQuery(QUrl(QString::fromUtf8(requests.last().target)));
    }

    static inline SignInPage sign_in_page = SignInPage::Redirect;
    static inline std::unique_ptr<LoopbackServer> server;
    static inline std::unique_ptr<framework::Application> app;
    static inline std::unique_ptr<startup::Program> mail_program;
    // Set again for each test, because GoogleTest creates a new fixture object every time; the
    // static members above are what carries over.
    framework::WebWindow* window = nullptr;
};

TEST_F(SignInProgramTest, BackToSignInCancelsTheAttemptAndClosesItsPort) {
    sign_in_page = SignInPage::Stay;
    // Requests of earlier tests are still in the log, so only growth beyond this count shows that
    // the browser has arrived for this attempt.
    const qsizetype before = server->requests_to("/auth/desktop").size();
    sign_in_in_browser("{}");
    ASSERT_TRUE(wait_until([&] { return server->requests_to("/auth/desktop").size() > before; }, 90000));
    const auto port = static_cast<std::uint16_t>(sign_in_query()->queryItemValue("port").toUInt());
    // The command was called with an empty object, so no method may appear in the browser's
    // address.
    EXPECT_EQ(sign_in_query()->queryItemValue("method"), QString());
    // Shows that the port was open during the attempt; without it, the refusal at the end would
    // also hold for a port that never listened.
    EXPECT_FALSE(port_refuses(port));

    evaluate(*window, "document.getElementById('here').click(), 0");
    ASSERT_TRUE(wait_until([&] { return evaluate(*window, "location.pathname") == QJsonValue("/login"); }));
    // Waited for separately, since the port may close a little after the window has reached the
    // login page.
    ASSERT_TRUE(wait_until([&] { return port_refuses(port); }, 10000));
}

TEST_F(SignInProgramTest, AWrongStateIsRefusedInTheBrowserAndShownInTheWindow) {
    forget_browser_pages();
    sign_in_page = SignInPage::RedirectWithWrongState;
    const qsizetype adopted_before = server->requests_to("/api/desktop-auth/adopt").size();
    sign_in_in_browser();
    const QString message = QString::fromStdString(desktopauth::state_rejected_message());
    ASSERT_TRUE(wait_until([&] { return status_line() == message; }, 90000)) << status_line().toStdString();
    // The text alone could sit in a hidden element, so the computed style is checked as well.
    EXPECT_TRUE(evaluate(*window, "getComputedStyle(document.getElementById('status')).display !== 'none'").toBool());
    ASSERT_TRUE(wait_until([&] { return browser_page().contains("This sign in did not finish"); }, 60000));
    EXPECT_TRUE(browser_page().contains(message));
    // Compared only after window and browser have both shown the refusal, when a code handed over
    // by mistake would have had time to arrive.
    EXPECT_EQ(server->requests_to("/api/desktop-auth/adopt").size(), adopted_before);

    // Runs only when the variable names a file. The status is cleared first, so the picture shows
    // the waiting page without the error.
    if (const char* path = std::getenv("ZORVIK_SIGNIN_SCREENSHOT")) {
        evaluate(*window, "window.signInStatus(''), 0");
        window->resize(900, 640);
        // The condition is never true, so this simply lets 1.5 seconds pass for the page to be
        // drawn in its new size.
        wait_until([] { return false; }, 1500);
        window->grab().save(QString::fromLocal8Bit(path));
    }
}

TEST_F(SignInProgramTest, AnOutsidePageInTheWindowNeverReceivesTheCode) {
    sign_in_page = SignInPage::Stay;
    const qsizetype before = server->requests_to("/auth/desktop").size();
    const qsizetype adopted_before = server->requests_to("/api/desktop-auth/adopt").size();
    sign_in_in_browser();
    ASSERT_TRUE(wait_until([&] { return server->requests_to("/auth/desktop").size() > before; }, 90000));
    const auto query = *sign_in_query();

    // An allow-listed outside page takes the window before the browser returns.
    window->navigate(QUrl("https://www.zorvik.example/outside"));
    ASSERT_TRUE(wait_until([&] {
        return evaluate(*window, "location.href + ' ' + document.readyState") ==
               QJsonValue("https://www.zorvik.example/outside complete");
    }));
    // Plays the browser's return with the attempt's real port and state, so a wrong state cannot
    // be what keeps the code back. It has a thread of its own because receiving can block for up
    // to ten seconds, while the main thread must keep serving the window.
    std::thread returning([port = static_cast<std::uint16_t>(query.queryItemValue("port").toUInt()),
                           state = query.queryItemValue("state").toStdString()] {
        LoopbackClient client(port);
        client.send(callback_request("state=" + state + "&code=the-code"));
        client.receive_until_closed(std::chrono::seconds(10));
    });
    wait_until([] { return false; }, 3000);
    returning.join();
    // One more second after the callback is answered, for a hand-over that reaches the window
    // late.
    wait_until([] { return false; }, 1000);
    EXPECT_EQ(evaluate(*window, "location.href"), QJsonValue("https://www.zorvik.example/outside"));
    // The hand-over script works by posting a form, so a form here would mean it had run in the
    // outside page.
    EXPECT_EQ(evaluate(*window, "document.forms.length"), QJsonValue(0));
    EXPECT_EQ(server->requests_to("/api/desktop-auth/adopt").size(), adopted_before);
}

// The program, started from its executable as a user starts it: its mailbox
// page asks for a passkey sign-in at load; the browser goes to the mail
// server, follows its redirect to the loopback callback and gets the
// signed-in page; the mail server receives the code with a verifier whose
// challenge the browser carried, and the window ends on the mail.
TEST_F(SignInProgramTest, TheProgramItselfSignsInThroughTheBrowser) {
    // The suite's own window goes, so that the mailbox page set below, which starts a sign-in on
    // load, is opened only by the started program.
    delete window;
    forget_browser_pages();
    const qsizetype adopted_before = server->requests_to("/api/desktop-auth/adopt").size();
    // The check of the address stops a loop: after the sign-in the window lands on
    // /dashboard/mail?signed-in=1, and without the check that page would start another attempt.
    server->set_page("/dashboard/mail", R"HTML(<!doctype html><title>Mailbox</title><script>
if (!location.search.includes("signed-in")) {
  window.__ZORVIK__.core.invoke("sign_in_in_browser", { method: "passkey" });
}
</script>Mailbox)HTML");
    QProcess program;
    start_program(program);
    ASSERT_TRUE(program.waitForStarted(10000));
    // Kept as a value and asserted further down, so that a failure still restores the page and
    // stops the program.
    const ::testing::AssertionResult adopted = wait_while_running(
        program, [&] { return server->requests_to("/api/desktop-auth/adopt").size() > adopted_before; }, 120000);
    const bool on_the_mail = adopted && wait_while_running(program, [&] {
                                 return server->requests().contains("/dashboard/mail?signed-in=1");
                             });
    // The server is shared, and with the script left in place the next test's mailbox window would
    // start a sign-in by itself.
    server->set_page("/dashboard/mail", mailbox_page);
    stop_program(program);
    ASSERT_TRUE(adopted) << server->requests().join(", ").toStdString();
    EXPECT_TRUE(on_the_mail);
    const auto query = sign_in_query();
    ASSERT_TRUE(query);
    EXPECT_EQ(query->queryItemValue("app"), "mail");
    EXPECT_EQ(query->queryItemValue("method"), "passkey");
    const LoopbackServer::Request adopt = server->requests_to("/api/desktop-auth/adopt").last();
    EXPECT_EQ(adopt.method, "POST");
    const QUrlQuery form(QString::fromUtf8(adopt.body));
    EXPECT_EQ(form.queryItemValue("code"), "code-from-the-server_7");
    // 43 characters is the shortest verifier that PKCE allows.
    EXPECT_EQ(form.queryItemValue("verifier").size(), 43);
    // Ties the two requests together: the challenge computed from the posted verifier must equal
    // the one the browser brought to the sign-in page.
    EXPECT_EQ(QString::fromStdString(desktopauth::challenge_for(form.queryItemValue("verifier").toStdString())),
              query->queryItemValue("challenge"));
    EXPECT_TRUE(port_refuses(static_cast<std::uint16_t>(query->queryItemValue("port").toUInt())));
    // The browser is a process of its own and may write its page after the program has already
    // been stopped, hence the separate wait.
    ASSERT_TRUE(wait_until([&] { return browser_page().contains("You are signed in"); }, 60000))
        << browser_page().toStdString();
}

// The waiting page itself: the status line takes no room while empty, shows
// markup as text, and the buttons clear it and start a new attempt or go back.
TEST_F(SignInProgramTest, TheWaitingPageShowsItsStatusAsTextAndItsButtonsCallTheCommands) {
    // Opened directly, without a sign-in, so no attempt can write to the status line during the
    // first checks.
    window->navigate(framework::local_url("/signin.html"));
    ASSERT_TRUE(wait_until([&] {
        return evaluate(*window, "location.href + ' ' + document.readyState") ==
               QJsonValue("app://localhost/signin.html complete");
    }));
    // Each element is listed as its id, or its tag name when it has none, followed by its text:
    // the heading gives "H1:Use your passkey in your browser", the empty status line just
    // "status:".
    EXPECT_EQ(evaluate(*window,
                       "[...document.querySelectorAll('main > h1, main > p, main > .row > button')]"
                       ".map(e => (e.id || e.tagName) + ':' + e.textContent)"),
              QJsonValue(QJsonArray{
                  "H1:Use your passkey in your browser",
                  "P:We opened Zorvik Mail's sign in in your browser, because this computer lets only "
                  "a browser use a passkey. Sign in there with your passkey, and this window opens your mail.",
                  "status:", "again:Open the browser again", "here:Back to sign in"}));
    // Gives height, number of child elements and text; [0, 0, ""] therefore means an empty line
    // that takes no room.
    const QString status_box =
        "(s => [s.offsetHeight, s.children.length, s.textContent])(document.getElementById('status'))";
    EXPECT_EQ(evaluate(*window, status_box), QJsonValue(QJsonArray{0, 0, ""}));
    evaluate(*window, "window.signInStatus('<b>Bold</b> & <img src=x onerror=alert(1)>'), 0");
    const QJsonArray shown = evaluate(*window, status_box).toArray();
    EXPECT_GT(shown.at(0).toInt(), 0);
    // Had the text been parsed as markup, the b and img elements would make this 2.
    EXPECT_EQ(shown.at(1).toInt(), 0);
    EXPECT_EQ(shown.at(2).toString(), "<b>Bold</b> & <img src=x onerror=alert(1)>");
    evaluate(*window, "window.signInStatus(''), 0");
    EXPECT_EQ(evaluate(*window, status_box), QJsonValue(QJsonArray{0, 0, ""}));

    // "Open the browser again" empties the status line before the new attempt.
    sign_in_page = SignInPage::Stay;
    const qsizetype before = server->requests_to("/auth/desktop").size();
    evaluate(*window, "window.signInStatus('An earlier reason.'), document.getElementById('again').click(), 0");
    // Checked without waiting, so the click itself has to clear the line, not some later step of
    // the new attempt.
    EXPECT_EQ(evaluate(*window, status_box), QJsonValue(QJsonArray{0, 0, ""}));
    ASSERT_TRUE(wait_until([&] { return server->requests_to("/auth/desktop").size() > before; }, 90000));
    // Going back ends the attempt that Stay would otherwise leave waiting for its callback.
    evaluate(*window, "document.getElementById('here').click(), 0");
    ASSERT_TRUE(wait_until([&] { return evaluate(*window, "location.pathname") == QJsonValue("/login"); }));
}

// Without a display xdg-open finds no browser: the waiting page says so.
TEST_F(SignInProgramTest, WithoutADisplayTheBrowserDoesNotOpen) {
    // Kept to be put back before the result is checked, so later tests find a display again even
    // when this one fails. Processes started in between inherit the environment without it, while
    // this process keeps the display connection it already has.
    const QByteArray display = qgetenv("DISPLAY");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    sign_in_in_browser();
    const bool shown = wait_until([&] { return status_line() == signin::browser_failure_message; }, 60000);
    ::setenv("DISPLAY", display.constData(), 1);
    EXPECT_TRUE(shown) << status_line().toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    home = std::make_unique<QTemporaryDir>();
    use_home_folder(home->path().toUtf8());
    // The port has to be known before the application exists, because the host mapping carries it;
    // SetUpTestSuite starts the server on it later.
    server_port = free_loopback_port();
    map_test_hosts_to(server_port);

    framework::Application::register_schemes();
    QApplication qt(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
