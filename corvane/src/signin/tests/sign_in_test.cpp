// The sign-in commands and attempts around the real sign-in library, with a
// browser and windows that stand in for the desktop.

#include "signin/sign_in_attempt.h"
#include "signin/sign_in_commands.h"

#include "desktopauth/callback_request.h"
#include "desktopauth/random_token.h"
#include "framework/core/bridge.h"
#include "framework/core/command.h"
#include "shell/command_dispatcher.h"
#include "testing/loopback_client.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonObject>
#include <QTimer>
#include <QUrlQuery>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Records what the sign-in asks of the window "mail".
class RecordingWindows final : public signin::SignInWindows {
public:
    // All three overrides go through add(), so one mutex covers every recorded list and each call
    // wakes a waiting test.
    void navigate_mail_window(const QUrl& url) override { add(navigations, url.toString()); }
    void show_status(const QString& script) override { add(statuses, script); }
    void hand_over(const QString& script) override { add(hand_overs, script); }

    // Waits until some status or hand-over has arrived.
    bool wait_for_outcome(std::chrono::milliseconds limit = 30s) {
        // wait_for() releases this lock while it sleeps, which lets add() get in from the
        // attempt's thread. The result is false when the limit passes with both lists still empty;
        // a navigation alone does not count as an outcome.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return !statuses.empty() || !hand_overs.empty(); });
    }
    // Takes the list by reference and copies it for the return value while the guard is still
    // held, so an add() from another thread cannot change it halfway through the copy.
    QStringList snapshot(const QStringList& list) {
        std::lock_guard lock(mutex_);
        return list;
    }

    // Public and read without the mutex by the tests below, which do so only after the attempt has
    // returned in their own thread or has been joined.
    QStringList navigations, statuses, hand_overs;

private:
    // Appends and notifies under the same lock that wait_for_outcome() checks its condition with,
    // so no wake-up falls between its check and its sleep.
    void add(QStringList& list, const QString& text) {
        std::lock_guard lock(mutex_);
        list << text;
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
};

// The user's browser: records the address and, when told, comes back to the
// loopback callback as a browser would after the sign-in.
class FakeBrowser final : public signin::BrowserOpener {
public:
    // Fail reports that no browser opened. StayAway reports success and never calls back. ComeBack
    // returns with the state found in the address, ComeBackWithWrongState with 32 times the letter
    // x in its place.
    enum class Then { Fail, StayAway, ComeBack, ComeBackWithWrongState };
    Then then = Then::Fail;
    std::vector<std::string> addresses;
    // Zero until open() has read the port out of the address. The cancellation test takes a
    // non-zero value as the sign that the attempt has reached the browser.
    std::uint16_t port = 0;
    std::string challenge;

    bool open(const std::string& address) override {
        // Recorded before the outcome is chosen, so an opening that fails still counts as one
        // address.
        addresses.push_back(address);
        const QUrlQuery query(QUrl(QString::fromStdString(address)));
        port = static_cast<std::uint16_t>(query.queryItemValue("port").toUInt());
        challenge = query.queryItemValue("challenge").toStdString();
        if (then == Then::Fail) return false;
        if (then == Then::StayAway) return true;
        const std::string state =
            then == Then::ComeBack ? query.queryItemValue("state").toStdString() : std::string(32, 'x');
        // The callback must come from another thread, because run_attempt() can only go on to wait
        // for it once open() has returned. Port and state are captured by value, so the thread
        // touches no member. Assigning over a thread that is still joinable would end the process,
        // so a browser that comes back can be opened once only.
        returning_ = std::thread([port = port, state] {
            LoopbackClient client(port);
            client.send(callback_request("state=" + state + "&code=the-code_1"));
            client.receive_until_closed(10s);
        });
        return true;
    }
    ~FakeBrowser() override {
        // Destroying a joinable std::thread calls std::terminate. In the Fail and StayAway cases
        // no thread was started and there is nothing to join.
        if (returning_.joinable()) returning_.join();
    }

private:
    std::thread returning_;
};

// Builds the expected text with the same status_script() the attempt uses, so the tests of the
// ways out compare only the message. The exact script text is checked in
// MessagesAreWrittenAsJsonStringLiterals.
QString status_of(const QString& message) {
    return signin::status_script(message);
}

// The services refer to the browser and windows of this same object, and held() captures its
// address. A fixture therefore has to stay in place and outlive the commands made from it.
struct Fixture {
    RecordingWindows windows;
    FakeBrowser browser;
    std::shared_ptr<signin::SignIn> state = std::make_shared<signin::SignIn>();
    // Shared with the commands, so a test can still replace a step, such as listen or make_proof,
    // on this object before it runs an attempt.
    std::shared_ptr<signin::AttemptServices> services = std::make_shared<signin::AttemptServices>(
        signin::AttemptServices{.opener = browser, .windows = windows, .wait = {}});
    std::vector<std::function<void()>> started;  // attempts not run yet

    // Commands whose attempts run at once, in the caller's thread.
    std::shared_ptr<signin::SignInCommands> running(const QString& home = "https://mail.zorvik.example/") {
        // The body runs inside the command, so the attempt is over when the command returns. That
        // suits the default browser, which fails at once; one that stays away would block the test
        // here.
        return std::make_shared<signin::SignInCommands>(state, QUrl(home), services,
                                                        [](std::function<void()> body) { body(); });
    }
    // Commands whose attempts are only recorded.
    std::shared_ptr<signin::SignInCommands> held(const QString& home = "https://mail.zorvik.example/") {
        // Keeps the bodies in order of their start. A test can look at the flags and the method
        // before any attempt has run, and then run a chosen body itself.
        return std::make_shared<signin::SignInCommands>(
            state, QUrl(home), services, [this](std::function<void()> body) { started.push_back(std::move(body)); });
    }
};

// Runs a command of the rows through the dispatcher; true when the call was
// answered.
bool call(const std::shared_ptr<signin::SignInCommands>& commands, const QString& name,
          std::variant<QJsonValue, QByteArray> body = QJsonObject{}) {
    // A new dispatcher serves each call. What must last from one call to the next, the method and
    // the cancel flag, lives in the state the commands share.
    shell::CommandDispatcher dispatcher;
    dispatcher.add(signin::sign_in_commands(commands));
    auto channel = std::make_shared<framework::Responder::Channel>();
    framework::CommandCall command{name, std::move(body), "mail", {}, framework::Responder(channel)};
    EXPECT_TRUE(dispatcher.dispatch(command)) << name.toStdString();
    // A refusal is an answer too: the calls with a refused body in the first test return true here
    // just like accepted ones. Whether a command of that name exists is checked by the expectation
    // on dispatch().
    return command.responder.answered();
}

}  // namespace

TEST(SignInCommands, TheMethodArgumentDecidesThePasskeyAttempt) {
    const std::optional<QString> passkey = QStringLiteral("passkey");
    // Only the exact text "passkey" selects the method. Other strings, null, a missing key and a
    // JSON value that is a bare string all start an attempt without one.
    const struct {
        const char* name;
        std::variant<QJsonValue, QByteArray> body;
        std::optional<QString> method;
    } cases[] = {
        {"passkey", QJsonObject{{"method", "passkey"}}, passkey},
        {"capital", QJsonObject{{"method", "Passkey"}}, std::nullopt},
        {"trailing blank", QJsonObject{{"method", "passkey "}}, std::nullopt},
        {"empty", QJsonObject{{"method", ""}}, std::nullopt},
        {"null", QJsonObject{{"method", QJsonValue::Null}}, std::nullopt},
        {"absent", QJsonObject{}, std::nullopt},
        {"not an object", QJsonValue(QStringLiteral("passkey")), std::nullopt},
    };
    for (const auto& c : cases) {
        Fixture fixture;
        // Starts from a recorded passkey, so the cases that expect no method prove that the
        // command overwrites the record and does not merely leave it empty.
        fixture.state->set_method(passkey);
        ASSERT_TRUE(call(fixture.running(), "sign_in_in_browser", c.body)) << c.name;
        EXPECT_EQ(fixture.state->method(), c.method) << c.name;
        ASSERT_EQ(fixture.browser.addresses.size(), 1u) << c.name;
        // Both sides are booleans: the address must end with the method exactly when the case
        // expects one, and must not when it expects none.
        EXPECT_EQ(fixture.browser.addresses[0].ends_with("&method=passkey"), c.method.has_value()) << c.name;
        EXPECT_EQ(fixture.windows.navigations, QStringList{"app://localhost/signin.html"}) << c.name;
        // The browser has failed and the attempt is over by now, yet its flag is still in the
        // record.
        ASSERT_NE(fixture.state->cancel(), nullptr) << c.name;
    }

    // A number, a boolean or raw bytes: refused, nothing navigated or started,
    // the record as it was.
    const std::variant<QJsonValue, QByteArray> refused[] = {QJsonObject{{"method", 5}}, QJsonObject{{"method", true}},
                                                            QByteArray("passkey")};
    for (const auto& body : refused) {
        Fixture fixture;
        fixture.state->set_method(passkey);
        auto commands = fixture.held();
        // This accepted call carries no method, so it clears the passkey set above and stores a
        // flag. The expectations below then show that the refused call changes none of it: still
        // one attempt, one navigation, no method and the same flag.
        ASSERT_TRUE(call(commands, "sign_in_in_browser"));
        const signin::CancelFlag flag = fixture.state->cancel();
        ASSERT_TRUE(call(commands, "sign_in_in_browser", body));
        EXPECT_EQ(fixture.started.size(), 1u);
        EXPECT_EQ(fixture.windows.navigations.size(), 1);
        EXPECT_EQ(fixture.state->method(), std::nullopt);
        EXPECT_EQ(fixture.state->cancel(), flag);
        EXPECT_FALSE(flag->load());
    }
}

TEST(SignInCommands, ANewAttemptCancelsTheOneBefore) {
    Fixture fixture;
    auto commands = fixture.held();
    ASSERT_TRUE(call(commands, "sign_in_in_browser", QJsonObject{{"method", "passkey"}}));
    // Holding the pointer keeps the first flag readable after the record has moved on to the
    // second.
    const signin::CancelFlag first = fixture.state->cancel();
    ASSERT_TRUE(call(commands, "sign_in_in_browser"));
    const signin::CancelFlag second = fixture.state->cancel();
    // The first body still sits in the fixture and has never run, so only the second command can
    // have set this flag.
    EXPECT_TRUE(first->load());
    EXPECT_NE(second, first);
    EXPECT_FALSE(second->load());
    EXPECT_EQ(fixture.started.size(), 2u);
    EXPECT_EQ(fixture.windows.navigations.size(), 2);  // the waiting page, afresh
}

TEST(SignInCommands, SignInHereCancelsTheWaitingAttemptAndGoesToTheLoginPage) {
    Fixture fixture;
    // No attempt yet: nothing to cancel, the login page all the same. The base's
    // path, query and fragment do not carry over.
    auto commands = fixture.held("https://mail.zorvik.example:8443/app/?x=1#top");
    ASSERT_TRUE(call(commands, "sign_in_here"));
    EXPECT_EQ(fixture.windows.navigations, QStringList{"https://mail.zorvik.example:8443/login"});
    // Going to the login page starts no attempt, so no flag is stored.
    EXPECT_EQ(fixture.state->cancel(), nullptr);

    // A passkey attempt waits; sign_in_here takes its flag out and sets it.
    ASSERT_TRUE(call(commands, "sign_in_in_browser", QJsonObject{{"method", "passkey"}}));
    const signin::CancelFlag waiting = fixture.state->cancel();
    ASSERT_TRUE(call(commands, "sign_in_here"));
    EXPECT_TRUE(waiting->load());
    EXPECT_EQ(fixture.state->cancel(), nullptr);
    ASSERT_TRUE(call(commands, "sign_in_here"));  // finds nothing
    EXPECT_EQ(fixture.state->cancel(), nullptr);

    // sign_in_again stores a fresh flag, sets none, and asks for a passkey again.
    ASSERT_TRUE(call(commands, "sign_in_again"));
    ASSERT_NE(fixture.state->cancel(), nullptr);
    EXPECT_FALSE(fixture.state->cancel()->load());
    // sign_in_here took out only the flag. The method recorded with the passkey attempt stayed,
    // and sign_in_again picks it up.
    EXPECT_EQ(fixture.state->method(), QStringLiteral("passkey"));
    // Two bodies are held here, the cancelled passkey attempt and the one from sign_in_again. Only
    // the last is run, which is why a single address is expected.
    fixture.started.back()();
    ASSERT_EQ(fixture.browser.addresses.size(), 1u);
    EXPECT_TRUE(fixture.browser.addresses[0].ends_with("&method=passkey"));

    // Before any attempt, sign_in_again starts one without a method.
    Fixture fresh;
    ASSERT_TRUE(call(fresh.running(), "sign_in_again"));
    ASSERT_EQ(fresh.browser.addresses.size(), 1u);
    EXPECT_EQ(fresh.browser.addresses[0].find("method"), std::string::npos);
}

TEST(SignInCommands, TheWaitingAttemptIsCancelledWhenTheEventLoopEnds) {
    // Qt keeps using argc and argv for as long as the application object lives, so they are
    // declared before it and destroyed after it.
    int argc = 1;
    char name[] = "signin_tests";
    char* argv[] = {name, nullptr};
    auto application = std::make_unique<QCoreApplication>(argc, argv);
    Fixture fixture;
    signin::cancel_at_quit(fixture.state);
    ASSERT_TRUE(call(fixture.held(), "sign_in_in_browser"));
    const signin::CancelFlag waiting = fixture.state->cancel();
    // A quit() before exec() has no effect, so it is posted as a timer event that fires once the
    // loop is running.
    QTimer::singleShot(0, application.get(), [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    EXPECT_TRUE(waiting->load());
    EXPECT_EQ(fixture.state->cancel(), nullptr);
}

TEST(SignInCommands, AThreadThatCannotStartEndsTheProgram) {
    Fixture fixture;
    // The starter throws what std::thread throws when the system has no thread to give, so the
    // failure needs no real shortage.
    auto commands = std::make_shared<signin::SignInCommands>(
        fixture.state, QUrl("https://mail.zorvik.example/"), fixture.services, [](std::function<void()>) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        });
    // EXPECT_DEATH runs the statement in a child process and matches the text against its standard
    // error, so the test program itself goes on.
    EXPECT_DEATH(commands->sign_in_again(), "failed to spawn thread: ");
}

TEST(SignInAttempt, EachWayOutReportsItsMessageOnce) {
    using Then = FakeBrowser::Then;
    const auto random_failure = [] {
        return desktopauth::Result<desktopauth::Pkce>::failure(desktopauth::RANDOM_FAILURE_MESSAGE);
    };
    const auto listen_failure = [] {
        return desktopauth::Result<desktopauth::Listener>::failure(desktopauth::LISTEN_FAILURE_MESSAGE);
    };
    // The defaults describe a run in which the browser fails to open, and each case names only
    // what differs. browser_opened means that the browser was asked, even if it then reported
    // failure.
    const struct {
        const char* name;
        QString home = "https://mail.zorvik.example/";
        Then then = Then::Fail;
        bool random_fails = false;
        bool listen_fails = false;
        bool browser_opened = false;
        QString shown;
    } cases[] = {
        {.name = "random source", .random_fails = true, .shown = desktopauth::RANDOM_FAILURE_MESSAGE},
        {.name = "random source and listener",
         .random_fails = true,
         .listen_fails = true,
         .shown = desktopauth::RANDOM_FAILURE_MESSAGE},
        {.name = "listener", .listen_fails = true, .shown = desktopauth::LISTEN_FAILURE_MESSAGE},
        {.name = "browser", .browser_opened = true, .shown = signin::browser_failure_message},
        {.name = "opaque mail server", .home = "mailto:mail@zorvik.example", .shown = signin::browser_failure_message},
        {.name = "other scheme", .home = "ftp://mail.zorvik.example/", .shown = signin::browser_failure_message},
        {.name = "wrong state",
         .then = Then::ComeBackWithWrongState,
         .browser_opened = true,
         .shown = QString::fromStdString(desktopauth::state_rejected_message())},
    };
    for (const auto& c : cases) {
        Fixture fixture;
        fixture.browser.then = c.then;
        std::uint16_t opened_port = 0;
        // Wraps the real listener to note its port. The port stays zero if the listener fails or
        // is never asked for.
        fixture.services->listen = [&] {
            auto listener = c.listen_fails ? listen_failure() : desktopauth::listen_for_browser();
            if (listener) opened_port = listener.value().port();
            return listener;
        };
        // With both failures switched on, the expected message is that of the random source, so it
        // takes precedence over the listener's.
        if (c.random_fails) fixture.services->make_proof = random_failure;
        signin::run_attempt({QUrl(c.home), signin::make_cancel_flag(), std::nullopt}, *fixture.services);
        // Comparing whole lists also checks the count: one status and no second one.
        EXPECT_EQ(fixture.windows.statuses, QStringList{status_of(c.shown)}) << c.name;
        EXPECT_TRUE(fixture.windows.hand_overs.isEmpty()) << c.name;
        EXPECT_EQ(fixture.browser.addresses.size(), c.browser_opened ? 1u : 0u) << c.name;
        if (opened_port != 0) {
            // An attempt that got as far as listening must have closed its port by the time it
            // returns, whichever way it ended.
            EXPECT_TRUE(port_refuses(opened_port)) << c.name;
        }
    }
}

TEST(SignInAttempt, TheCodeAndTheVerifierGoToTheWindowAndNothingIsShown) {
    Fixture fixture;
    fixture.browser.then = FakeBrowser::Then::ComeBack;
    // The home address has a path, a query and a fragment, and none of them may show up in the
    // addresses expected below.
    signin::run_attempt(
        {QUrl("https://mail.zorvik.example:8443/start?x=1#f"), signin::make_cancel_flag(), QStringLiteral("passkey")},
        *fixture.services);
    EXPECT_TRUE(fixture.windows.statuses.isEmpty());
    ASSERT_EQ(fixture.windows.hand_overs.size(), 1);
    const QString script = fixture.windows.hand_overs[0];
    ASSERT_EQ(fixture.browser.addresses.size(), 1u);
    const std::string& address = fixture.browser.addresses[0];
    EXPECT_TRUE(address.starts_with("https://mail.zorvik.example:8443/auth/desktop?app=mail&port=" +
                                    std::to_string(fixture.browser.port) + "&state="))
        << address;
    EXPECT_TRUE(address.ends_with("&challenge=" + fixture.browser.challenge + "&method=passkey")) << address;
    EXPECT_TRUE(script.contains("f.action=\"https://mail.zorvik.example:8443/api/desktop-auth/adopt\";"));
    EXPECT_TRUE(script.contains("[['code',\"the-code_1\"],['verifier',\""));
    // The verifier in the form is the one whose challenge the browser carried.
    const qsizetype start = script.indexOf("['verifier',\"") + 13;
    const std::string verifier = script.mid(start, 43).toStdString();
    // Recomputes the challenge from the verifier in the script. Equality shows that both came from
    // the same proof.
    EXPECT_EQ(desktopauth::challenge_for(verifier), fixture.browser.challenge);
    EXPECT_TRUE(port_refuses(fixture.browser.port));
}

TEST(SignInAttempt, ACancelledAttemptEndsWithoutAWordAndClosesItsPort) {
    Fixture fixture;
    fixture.browser.then = FakeBrowser::Then::StayAway;
    const signin::CancelFlag flag = signin::make_cancel_flag();
    // With a browser that stays away run_attempt() keeps waiting, so it needs a thread of its own
    // while the test sets the flag.
    std::thread attempt([&] {
        signin::run_attempt({QUrl("https://mail.zorvik.example/"), flag, std::nullopt}, *fixture.services);
    });
    while (fixture.browser.port == 0) std::this_thread::sleep_for(10ms);
    const std::uint16_t port = fixture.browser.port;
    // Shows that the port is open during the wait, so the refusal after the join is the effect of
    // the cancellation.
    EXPECT_FALSE(port_refuses(port));
    flag->store(true);
    attempt.join();
    EXPECT_TRUE(port_refuses(port));
    EXPECT_TRUE(fixture.windows.statuses.isEmpty());
    EXPECT_TRUE(fixture.windows.hand_overs.isEmpty());
}

TEST(SignInAttempt, MessagesAreWrittenAsJsonStringLiterals) {
    const struct {
        QString message;
        QString literal;
    } cases[] = {
        {QString::fromUtf8("a \"b\" \\ c\nd\x01 \xc3\xa9/"), QString::fromUtf8(R"("a \"b\" \\ c\nd\u0001 )"
                                                                               "\xc3\xa9"
                                                                               R"(/")")},
        {"\b\t\f\r", R"("\b\t\f\r")"},
        {"", R"("")"},
    };
    for (const auto& c : cases) {
        // The check in front of the call makes the script do nothing on a page that has not
        // defined signInStatus.
        EXPECT_EQ(signin::status_script(c.message), "window.signInStatus && window.signInStatus(" + c.literal + ")");
    }
}

TEST(SignInAttempt, TheAddressesFollowTheMailServersOrigin) {
    desktopauth::Pkce proof{std::string(43, 'v'), std::string(43, 'c'), std::string(32, 's')};
    // The default port 443 is dropped for https, while 8080 and the IPv6 brackets stay. User and
    // password are left out of the sign-in address but kept in the form's action. A mailto:
    // address has the origin "null" and yields no hand-over script.
    const struct {
        const char* home;
        const char* sign_in;
        std::optional<QString> action;
    } cases[] = {
        {"https://mail.zorvik.example:443/x?y#z", "https://mail.zorvik.example/auth/desktop?app=mail&port=4711",
         "https://mail.zorvik.example/api/desktop-auth/adopt"},
        {"http://user:pw@127.0.0.1:8080/", "http://127.0.0.1:8080/auth/desktop?app=mail&port=4711",
         "http://user:pw@127.0.0.1:8080/api/desktop-auth/adopt"},
        {"http://[::1]:8080/", "http://[::1]:8080/auth/desktop?app=mail&port=4711",
         "http://[::1]:8080/api/desktop-auth/adopt"},
        {"mailto:someone@zorvik.example", "null/auth/desktop?app=mail&port=4711", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(signin::sign_in_address(QUrl(c.home), 4711, proof, std::nullopt),
                  std::string(c.sign_in) + "&state=" + proof.state + "&challenge=" + proof.challenge)
            << c.home;
        const auto script = signin::hand_over_script(QUrl(c.home), "code", proof.verifier);
        EXPECT_EQ(script.has_value(), c.action.has_value()) << c.home;
        if (script && c.action) {
            EXPECT_TRUE(script->contains("f.action=\"" + *c.action + "\";")) << c.home;
            // The page's location.origin is compared with the server's.
            const QString origin = QString(c.sign_in).section(QStringLiteral("/auth/"), 0, 0);
            EXPECT_TRUE(script->contains("l.origin===\"" + origin + "\"")) << c.home;
        }
    }
}

TEST(BrowserOpener, XdgOpenWaitsABoundedTime) {
    const std::string folder = ::testing::TempDir();
    const auto script = [&](const std::string& name, const std::string& body) {
        const std::string path = folder + "/" + name;
        // The temporary stream is closed at the end of this statement. A file still open for
        // writing could not be executed.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    };
    const std::string marker = folder + "/still-running";
    // A marker left in the folder by an earlier run would make the last check pass without any
    // child.
    std::filesystem::remove(marker);
    // Exit status 0 within the wait means opened; status 3 or a missing program means not opened.
    // A program still running after 500 ms counts as opened. The first script also checks that the
    // address arrives as one argument, although it holds a blank and a semicolon that a shell
    // would split at.
    const struct {
        std::string program;
        bool opened;
    } cases[] = {
        {script("opens", "[ \"$1\" = 'https://h/a b;c' ] && [ $# -eq 1 ]"), true},
        {script("fails", "exit 3"), false},
        {folder + "/missing-program", false},
        {script("stays", "sleep 2; touch " + marker), true},
    };
    for (const auto& c : cases) {
        signin::XdgBrowserOpener opener(c.program, 500ms);
        EXPECT_EQ(opener.open("https://h/a b;c"), c.opened) << c.program;
    }
    // The child that outlived the wait was left running.
    for (int tries = 0; tries < 100 && !std::filesystem::exists(marker); ++tries) std::this_thread::sleep_for(50ms);
    // The loop above allows 100 times 50 ms, 5 s in all, for a script that sleeps 2 s before it
    // creates the marker.
    EXPECT_TRUE(std::filesystem::exists(marker));
}
