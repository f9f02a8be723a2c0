// The shell in a real web view: the mailbox window on the mail host (a local
// HTTPS server reached through Chromium's host-resolver rules), its commands,
// the command check, and the page-log hook.

#include "pages/asset_table.h"
#include "config/command_check.h"
#include "config/permissions.h"
#include "framework/core/application.h"
#include "framework/core/dialogs.h"
#include "framework/core/local_origin.h"
#include "shell/mail_label.h"
#include "support/page_log.h"
#include "startup/program.h"
#include "startup/startup_context.h"
#include "startup/tests/program_under_test.h"
#include "testing/home.h"
#include "testing/loopback_server.h"
#include "testing/page_scripts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>

#include <cstdlib>
#include <functional>

namespace {

// Set in main before the tests run: the host mapping and the suite's server must use the same
// port.
quint16 server_port = 0;
std::unique_ptr<QTemporaryDir> home;

// Stands in for the person at the dialog: records each dialog and presses the
// button of `choice`.
class AnsweringPresenter : public framework::DialogPresenter {
public:
    // Shared with the test because the application takes ownership of the presenter: the test can
    // still change `choice` between dialogs and read `shown` afterwards.
    struct State {
        framework::MessageChoice choice = framework::MessageChoice::Affirmative;
        std::vector<framework::MessageDialogRequest> shown;
    };
    explicit AnsweringPresenter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void show_message(const framework::MessageDialogRequest& request,
                      std::function<void(framework::MessageAnswer)> done) override {
        // Recorded before `done` runs, so the request is already in the list when the answer goes
        // out.
        state_->shown.push_back(request);
        using framework::MessageChoice;
        // The answer carries the text of the pressed button besides the choice, taken from the
        // request's own buttons.
        const QString label = state_->choice == MessageChoice::Affirmative ? request.buttons.affirmative_text()
                              : state_->choice == MessageChoice::Negative  ? request.buttons.negative_text()
                                                                           : request.buttons.cancel_text();
        done(framework::MessageAnswer{state_->choice, label});
    }

private:
    std::shared_ptr<State> state_;
};

// The mailbox page: calls commands at load and records the answers, and
// produces the three kinds of page errors that the hook reports.
const QByteArray mailbox_page = R"HTML(<!doctype html>
<html><head><title>Mailbox</title><script>
window.results = {};
const record = (name, call) => call.then(
  value => { results[name] = value; },
  error => { results[name] = "rejected: " + error; });
const api = window.__ZORVIK__;
record("page_log", api.core.invoke("page_log", { line: "hello\nfrom the page" }));
record("passkeys_here", api.core.invoke("passkeys_here", { ignored: 1 }));
record("page_log_without_line", api.core.invoke("page_log", {}));
record("unknown_name", api.core.invoke("Page_log", { line: "x" }));
record("mail_notify_bad_body", api.core.invoke("mail_notify", { title: "t", body: 5, sound: "loud" }));
record("mail_unread_negative", api.core.invoke("mail_unread", { count: -1 }));
record("sign_in_again_from_mail_host", api.core.invoke("sign_in_again", {}));
record("sign_in_bad_method", api.core.invoke("sign_in_in_browser", { method: 5 }));
if (sessionStorage.getItem("reloaded") === null) {
  console.error("boom", { a: 1 });
  setTimeout(() => { throw new Error("uncaught-x"); }, 0);
  Promise.reject(new Error("rejected-y"));
}
window.reloadOnce = () => api.core.invoke("mail_reload", {}).then(value => {
  sessionStorage.setItem("reloaded", JSON.stringify(value));
});
</script></head><body>Mailbox</body></html>)HTML";

// Reads the whole log afresh on each call, so that wait_until can poll it. A file that cannot be
// opened yet gives an empty list and not a failure, and empty pieces, such as the one after the
// last line break, are dropped.
std::vector<std::string> page_log_lines() {
    QFile file(QString::fromStdString(support::page_log_file()->string()));
    std::vector<std::string> lines;
    if (!file.open(QIODevice::ReadOnly)) return lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty()) lines.push_back(line.toStdString());
    }
    return lines;
}

// One server, application and program serve the whole suite, so open windows, request counts and
// the page log carry over from test to test.
class ShellWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Takes the port chosen in main, because the host mapping was fixed before the server
        // existed.
        server = std::make_unique<LoopbackServer>(LoopbackServer::Transport::Tls, server_port);
        ASSERT_TRUE(server->listening());
        server->set_page("/dashboard/mail", mailbox_page);
        // The same page under a second path: the log names pages by path, so
        // PagesOfAnotherHostAreRefused can tell its lines from the mail host's.
        server->set_page("/other/mail", mailbox_page);

        startup::ProgramUnderTestOptions options;
        // make_program_under_test fills in the identity, assets and check; the link scheme and the
        // window-state rule are added here.
        options.adjust = [](framework::ApplicationSettings& settings) {
            settings.deep_link_schemes = {QStringLiteral("mailto")};
            settings.keep_window_state = shell::keep_state_of;
        };
        startup::ProgramUnderTest built = startup::make_program_under_test(options);
        app = std::move(built.app);
        program = std::move(built.program);
    }

    static void TearDownTestSuite() {
        // The reverse of the order of making: windows first, then the program, then the
        // application it refers to, and the server last.
        for (framework::WebWindow* window : app->windows()) delete window;
        program.reset();
        app.reset();
        server.reset();
    }

    static inline std::unique_ptr<LoopbackServer> server;
    static inline std::unique_ptr<framework::Application> app;
    static inline std::unique_ptr<startup::Program> program;
};

TEST_F(ShellWindowTest, AMailHostPageCallsTheShellCommands) {
    // The pending mailto: link goes into the mailbox address once.
    auto& pending = app->state().get<shell::LaunchMailto>();
    pending.replace(QStringLiteral("mailto:a@b.example?subject=Hi there"));
    program->mailboxes().open_mailbox_window();
    framework::WebWindow* window = app->window(QStringLiteral("mail"));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Zorvik Mail 0.1.36"));
    // An empty slot shows that building the window took the link out.
    EXPECT_EQ(pending.peek(), std::nullopt);
    // The count goes by path alone: this request carries a query, as the next check shows, and is
    // still counted.
    ASSERT_TRUE(wait_until([&] { return server->count(QStringLiteral("/dashboard/mail")) == 1; }));
    // The whole link becomes one query value: `:` turns into %3A, `@` into %40, `?` into %3F, `=`
    // into %3D and the space into a plus sign.
    EXPECT_EQ(server->requests().first(),
              QStringLiteral("/dashboard/mail?mailto=mailto%3Aa%40b.example%3Fsubject%3DHi+there"));
    // With "mail" open, opening it again builds nothing and leaves a pending
    // link where it is.
    pending.replace(QStringLiteral("mailto:later@b.example"));
    program->mailboxes().open_mailbox_window();
    EXPECT_EQ(app->windows().size(), 1);
    // Read with take and not peek, so that the link is not left for a window opened by a later
    // test.
    EXPECT_EQ(pending.take(), QStringLiteral("mailto:later@b.example"));
    // The page makes eight recorded calls and stores an entry as each one settles, whether
    // answered or rejected, so 8 means that all are done. Before its script has run, the
    // expression has no number and toInt gives 0.
    ASSERT_TRUE(wait_until([&] {
        return evaluate(*window, QStringLiteral("window.results && Object.keys(results).length")).toInt() == 8;
    }));
    const QJsonObject results = evaluate(*window, QStringLiteral("results")).toObject();
    // Null is the command's answer; a missing entry would be undefined, for which isNull is false.
    EXPECT_TRUE(results.value("page_log").isNull());
    // The page sent a stray `ignored` argument with this call, and it still succeeds: extra keys
    // are no error.
    EXPECT_EQ(results.value("passkeys_here"), QJsonValue(false));
    EXPECT_EQ(results.value("page_log_without_line").toString(),
              QStringLiteral("rejected: invalid args `line` for command `page_log`: command "
                             "page_log missing required key line"));
    // Arguments are read in order; the first that fails rejects the call.
    EXPECT_EQ(results.value("mail_notify_bad_body").toString(),
              QStringLiteral("rejected: invalid args `body` for command `mail_notify`: invalid type: "
                             "integer `5`, expected a string"));
    // 4294967295 is 2^32 - 1, the largest unsigned 32-bit number: -1 is refused and not wrapped
    // round to it.
    EXPECT_EQ(results.value("mail_unread_negative").toString(),
              QStringLiteral("rejected: invalid args `count` for command `mail_unread`: invalid "
                             "value: integer `-1`, expected an integer from 0 to 4294967295"));
    // The waiting page's buttons are for the program's own page only; a method
    // that is not text is refused before anything starts.
    EXPECT_EQ(results.value("sign_in_again_from_mail_host").toString(),
              QStringLiteral("rejected: Command sign_in_again not allowed by ACL"));
    // Unlike sign_in_again, this command gets past the check from the mail host, so the rejection
    // comes from reading its argument.
    EXPECT_EQ(results.value("sign_in_bad_method").toString(),
              QStringLiteral("rejected: invalid args `method` for command `sign_in_in_browser`: "
                             "invalid type: integer `5`, expected a string"));
    // The check refuses a name that no capability grants before the dispatcher
    // sees it.
    EXPECT_EQ(results.value("unknown_name").toString(),
              QStringLiteral("rejected: Command Page_log not allowed by ACL"));

    // The line reached the page log, its line break made visible.
    ASSERT_TRUE(wait_until([] {
        // Compares the end of the line, because it begins with a time that differs from run to
        // run.
        for (const auto& line : page_log_lines()) {
            if (line.ends_with(" hello | from the page")) return true;
        }
        return false;
    }));

    // mail_reload answers null and reloads the calling window's page.
    const int loads = server->count(QStringLiteral("/dashboard/mail"));
    // The `, 0` makes the script's value a plain number instead of the promise.
    evaluate(*window, QStringLiteral("reloadOnce(), 0"));
    // Counted from `loads`, since the server's count runs on through the suite.
    ASSERT_TRUE(wait_until([&] { return server->count(QStringLiteral("/dashboard/mail")) == loads + 1; }));
    // sessionStorage outlives the reload, which `window.results` does not. The page stored
    // JSON.stringify(null), the text "null"; without a stored answer getItem would give a real
    // null, which is not equal to that text. The stored item also keeps the page from raising its
    // errors again at a load that finds it.
    ASSERT_TRUE(wait_until([&] {
        return evaluate(*window, QStringLiteral("sessionStorage.getItem('reloaded')")) ==
               QJsonValue(QStringLiteral("null"));
    }));
}

TEST_F(ShellWindowTest, TheModulesGiveARowForEachOfTheSeventeenCommands) {
    // The rows of every module together are exactly the commands the
    // permissions name.
    EXPECT_EQ(program->dispatcher().names(), config::app_commands());
    // The fixed number catches a command dropped from the modules and the permissions together,
    // which the comparison above would let through. It has to change with the set of commands.
    EXPECT_EQ(program->dispatcher().names().size(), 17);
}

TEST_F(ShellWindowTest, ThePageLogHookReportsPageErrors) {
    // The page raises its errors at load, so a window left open by an earlier test has already
    // caused the lines. Run by itself, this test opens the window.
    if (!app->window(QStringLiteral("mail"))) program->mailboxes().open_mailbox_window();
    // Gives the first line that contains `part`, or an empty string, which the checks below take
    // as not found.
    const auto find = [](const std::string& part) {
        for (const auto& line : page_log_lines()) {
            if (line.find(part) != std::string::npos) return line;
        }
        return std::string();
    };
    // The errors arise at different moments: console.error during the script, the throw from a
    // timer, the rejection once the script has ended. The details are checked after all three have
    // arrived.
    ASSERT_TRUE(wait_until([&] {
        return !find(" rejection ").empty() && !find(" uncaught ").empty() && !find(" error ").empty();
    })) << "page log lines: "
        << page_log_lines().size();
    // The object argument is logged as JSON, and the page appears as its path, without host or
    // query.
    EXPECT_NE(find(" error /dashboard/mail boom {\"a\":1}"), "");
    // The part ends at ` | `, the mark for a line break, so the stack frames after the message are
    // not compared.
    EXPECT_NE(find(" uncaught /dashboard/mail Uncaught Error: uncaught-x Error: uncaught-x | "), "");
    EXPECT_NE(find(" rejection /dashboard/mail Error: rejected-y | "), "");
    for (const auto& line : page_log_lines()) {
        // "<seconds> <text>", one entry per line.
        EXPECT_NE(line.find(' '), std::string::npos);
        // A sign or a decimal point would fail here: the time is in whole seconds.
        EXPECT_TRUE(std::all_of(line.begin(), line.begin() + static_cast<long>(line.find(' ')), [](char c) {
            return c >= '0' && c <= '9';
        })) << line;
    }
}

// The other host leads to the same local server and the same page script, so the calls are those
// of the first test, made from an address that the capabilities do not cover.
TEST_F(ShellWindowTest, PagesOfAnotherHostAreRefused) {
    ASSERT_TRUE(
        program->mailboxes()
            .build_mail_window(QStringLiteral("mail-2"), QUrl(QStringLiteral("https://www.zorvik.example/other/mail")))
            .ok());
    framework::WebWindow* window = app->window(QStringLiteral("mail-2"));
    ASSERT_NE(window, nullptr);
    // That `results` fills at all shows that the page API exists here too: the calls are refused
    // one by one, not missing. On a timeout the message shows the address the window reached and
    // what it had recorded.
    ASSERT_TRUE(wait_until([&] {
        return evaluate(*window, QStringLiteral("window.results && Object.keys(results).length")).toInt() == 8;
    })) << QJsonDocument(evaluate(*window, QStringLiteral("[location.href, window.results]")).toArray())
               .toJson()
               .toStdString();
    const QJsonObject results = evaluate(*window, QStringLiteral("results")).toObject();
    // The mail host's page got answers to both of these calls in the first test.
    EXPECT_EQ(results.value("page_log").toString(), QStringLiteral("rejected: Command page_log not allowed by ACL"));
    EXPECT_EQ(results.value("passkeys_here").toString(),
              QStringLiteral("rejected: Command passkeys_here not allowed by ACL"));
    // Its page errors reach nothing either.
    QEventLoop settle;
    // Absence can't be waited for, so the event loop runs for one second, in which a late report
    // could still arrive and be written.
    QTimer::singleShot(1000, &settle, &QEventLoop::quit);
    settle.exec();
    for (const auto& line : page_log_lines()) {
        EXPECT_EQ(line.find("/other/mail"), std::string::npos) << line;
    }
    // The application is shared, so a window left here would still be open in the tests that
    // follow.
    delete window;
}

// The embedded pages answer an unknown path with the placeholder page and status 200;
// EmbeddedPages::serve gives nothing for other statuses, and then this text would not appear.
TEST_F(ShellWindowTest, TheLocalOriginAnswersThePlaceholderForUnknownPaths) {
    ASSERT_TRUE(
        program->mailboxes().build_mail_window(QStringLiteral("mail-3"), framework::local_url("/nothing-here")).ok());
    framework::WebWindow* window = app->window(QStringLiteral("mail-3"));
    ASSERT_NE(window, nullptr);
    // Early in the load document.body is null; the script then gives an empty string, and the wait
    // goes on.
    ASSERT_TRUE(wait_until([&] {
        return evaluate(*window, QStringLiteral("document.body ? document.body.textContent.trim() : ''")) ==
               QJsonValue(QStringLiteral("Opening Zorvik Mail"));
    }));
    delete window;
}

// "mail" as the program builds it, on one of the program's own pages: the page
// API is there, the dialogs and events the capabilities grant work, and the
// updater (granted to no page) is refused by the check.
TEST_F(ShellWindowTest, AnOwnPageInTheMailboxWindowHasThePageApi) {
    // Earlier tests leave "mail" open on the mail host. The label must be free before a window on
    // the program's own page can take it.
    if (framework::WebWindow* open = app->window(shell::main_mail_label)) delete open;
    ASSERT_EQ(app->window(shell::main_mail_label), nullptr);
    ASSERT_TRUE(
        program->mailboxes().build_mail_window(shell::main_mail_label, framework::local_url("/index.html")).ok());
    framework::WebWindow* window = app->window(shell::main_mail_label);
    ASSERT_NE(window, nullptr);
    // Waits for the address as well as readyState, because the blank document of a new window can
    // already be complete.
    ASSERT_TRUE(wait_until(
        [&] {
            return evaluate(*window, QStringLiteral("location.href + ' ' + document.readyState")) ==
                   QJsonValue(QStringLiteral("app://localhost/index.html complete"));
        },
        60000))
        << evaluate(*window, QStringLiteral("location.href")).toString().toStdString();

    // Object.keys keeps the order in which the keys were added, so the order of this list counts
    // too.
    EXPECT_EQ(evaluate(*window, QStringLiteral("Object.keys(window.__ZORVIK__)")),
              QJsonValue(QJsonArray{"core", "event", "deepLink", "dialog", "updater", "windowState"}));

    auto dialogs = std::make_shared<AnsweringPresenter::State>();
    // A native dialog would wait for a person to press a button; this presenter answers at once.
    app->set_dialog_presenter(std::make_unique<AnsweringPresenter>(dialogs));
    // `ask` gives the page a plain yes or no, so Cancel and No both come back as false.
    const struct {
        framework::MessageChoice pressed;
        bool answer;
    } presses[] = {{framework::MessageChoice::Affirmative, true},
                   {framework::MessageChoice::Negative, false},
                   {framework::MessageChoice::Cancel, false}};
    for (const auto& press : presses) {
        // Set before the page asks, because the presenter reads it at the moment it answers.
        dialogs->choice = press.pressed;
        const QJsonObject outcome = run_async(
            *window, QStringLiteral("return await __ZORVIK__.dialog.ask('Delete the draft?', {title: 'Drafts'});"));
        EXPECT_EQ(outcome, (QJsonObject{{"ok", true}, {"value", press.answer}}))
            << int(press.pressed) << " " << QJsonDocument(outcome).toJson().toStdString();
    }
    // Stops the test on a mismatch, since the lines below read shown[0].
    ASSERT_EQ(dialogs->shown.size(), std::size(presses));
    EXPECT_EQ(dialogs->shown[0].message, QStringLiteral("Delete the draft?"));
    EXPECT_EQ(dialogs->shown[0].title, QStringLiteral("Drafts"));
    // The page named no buttons: Yes and No come from `ask` itself.
    EXPECT_EQ(dialogs->shown[0].buttons.set, framework::MessageButtons::Set::YesNo);
    // The page did not pass its label either; it comes from the window that made the call.
    EXPECT_EQ(dialogs->shown[0].parent_window_label, shell::main_mail_label);

    // The `updater` object is present, as the key list above shows, so this is the check's
    // refusal, handed to the page as a rejected promise.
    EXPECT_EQ(run_async(*window, QStringLiteral("return await __ZORVIK__.updater.check();")),
              (QJsonObject{{"ok", false}, {"error", "Command plugin:updater|check not allowed by ACL"}}));

    // A link handed over by a later launch reaches the page's listener.
    evaluate(*window, QStringLiteral("(window.heard = [], __ZORVIK__.deepLink.onOpenUrl(urls => heard.push(urls))"
                                     ".then(() => { window.listening = 'yes'; },"
                                     " error => { window.listening = String(error); }), 0)"));
    // The link may go out only after onOpenUrl has settled, or no listener would be there to hear
    // it. `listening` becomes text either way, 'yes' or the error, so a failure ends the wait too
    // and shows up in the next check.
    ASSERT_TRUE(wait_until([&] { return evaluate(*window, QStringLiteral("window.listening")).isString(); }, 60000));
    ASSERT_EQ(evaluate(*window, QStringLiteral("window.listening")), QJsonValue(QStringLiteral("yes")));
    // The arguments look like a second process's, program name first; the page should hear of the
    // link alone.
    EXPECT_TRUE(
        app->deep_links().handle_later_launch({"zorvik-mail", "mailto:ann@example.org?subject=Lunch"}, app->events()));
    ASSERT_TRUE(wait_until([&] { return evaluate(*window, QStringLiteral("heard.length")).toInt() == 1; }, 60000));
    // A list within a list: the listener ran once, and a run receives a list of links.
    EXPECT_EQ(evaluate(*window, QStringLiteral("heard")),
              QJsonValue(QJsonArray{QJsonArray{"mailto:ann@example.org?subject=Lunch"}}));

    // Puts the native dialogs back, as the application outlives this test.
    app->set_dialog_presenter(framework::make_native_dialog_presenter());
    delete window;
}

}  // namespace

int main(int argc, char** argv) {
    home = std::make_unique<QTemporaryDir>();
    // Comes first, so that files the program keeps under the home folder land in the temporary
    // one.
    use_home_folder(home->path().toUtf8());
    // The mail host and a second host both reach the local HTTPS server.
    server_port = free_loopback_port();
    // Chromium takes its host-resolver rules when the web engine starts, so the port has to be
    // known here, long before SetUpTestSuite makes the server.
    map_test_hosts_to(server_port);

    // Qt WebEngine needs custom URL schemes registered before the application object is made.
    framework::Application::register_schemes();
    QApplication qt(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    return result;
}
