// Calls belong to the document that made them: sub-frames have no way in, and
// while a window navigates elsewhere no call is judged by the other origin and
// no reply reaches the other document.
#include "framework/core/local_origin.h"
#include "framework/tests/page_harness.h"
#include "testing/loopback_server.h"

#include <QMessageBox>
#include <QWebEngineHistory>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class DocumentTest : public testing::Test {
protected:
    void SetUp() override {
        harness().trusted_origin = trusted.origin();
        harness().refused_commands.clear();
        harness().clear_checks();
        harness().clear_runs();
    }
    void TearDown() override { harness().close_all(); }
    static PageHarness& harness() { return PageHarness::get(); }

    LoopbackServer trusted{LoopbackServer::Transport::Plain};
    LoopbackServer other{LoopbackServer::Transport::Plain};
};

// What a frame can see, and an attempt to talk to the bridge by hand.
const QByteArray frame_page = R"(<!doctype html><script>
  const report = {api: typeof window.__ZORVIK__, qt: typeof window.qt};
  if (window.qt && qt.webChannelTransport) {
    report.transport = true;
    qt.webChannelTransport.send(JSON.stringify({type: 3, id: 1}));
    qt.webChannelTransport.send(JSON.stringify(
        {type: 6, object: 'bridge', method: 'post', args: [{t: 'hello', n: 'x', href: location.href}], id: 2}));
  }
  parent.postMessage(report, '*');
</script>)";

// A page that asks on leaving once something is typed in its draft.
const QByteArray draft_page = R"(<!doctype html><p>c</p><textarea id=draft></textarea><script>
  addEventListener('beforeunload', event => { if (draft.value) { event.preventDefault(); event.returnValue = ''; } });
</script>)";

// Speaks the channel's protocol by hand, as a hostile page could: asks for the
// bridge's objects, and once `post` is known, forge(message) sends a message
// to the bridge. The answers to introductions with the nonce 'forged' are
// kept in `forged` ('token' or 'retry'), the last token in `forgedToken`, and
// `granted` runs with each token.
const char forger_script[] = R"(
    window.forged = []; window.forgedToken = null; window.granted = () => {};
    const t = qt.webChannelTransport; const before = t.onmessage;
    window.post = null;
    t.onmessage = m => {
      const d = JSON.parse(m.data);
      if (d.type === 10 && d.id === 'forged') { post = d.data.bridge.methods.find(x => x[0] === 'post')[1]; return; }
      if (d.type === 1 && d.object === 'bridge') {
        const message = JSON.parse(d.args[0]);
        if (message.t === 'h' && message.n === 'forged') {
          forged.push(message.retry ? 'retry' : 'token');
          if (message.k) { forgedToken = message.k; granted(message.k); }
          return;
        }
      }
      before(m);
    };
    t.send(JSON.stringify({type: 3, id: 'forged'}));
    window.forge = message => t.send(JSON.stringify({type: 6, object: 'bridge', method: post, args: [message], id: 'f'}));
)";

TEST_F(DocumentTest, SubFramesHaveNoPageApiAndNoTransport) {
    trusted.set_page("/frame.html", frame_page);
    other.set_page("/frame.html", frame_page);
    const QByteArray host =
        "<!doctype html><script>window.reports = [];"
        "addEventListener('message', e => reports.push(e.data));</script>"
        "<iframe src='/frame.html'></iframe><iframe src='" +
        other.url(QStringLiteral("/frame.html")).toUtf8() + "'></iframe>";
    trusted.set_page("/host.html", host);
    auto* window = harness().open(QStringLiteral("main"), QUrl(trusted.url(QStringLiteral("/host.html"))));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(wait_until([&] { return run_script(*window, QStringLiteral("reports.length")).toInt() == 2; }));
    EXPECT_EQ(run_script(*window, QStringLiteral("JSON.stringify(reports)")).toString(),
              QStringLiteral(R"([{"api":"undefined","qt":"undefined"},{"api":"undefined","qt":"undefined"}])"));
    // The main document still works, and nothing but its own call reached the check.
    EXPECT_EQ(run_async(window, QStringLiteral("return await __ZORVIK__.core.invoke('echo', {n: 1});")),
              QStringLiteral(R"({"ok":true,"value":{"n":1}})"));
    const auto checks = harness().checks();
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].origin.url, QUrl(trusted.url(QStringLiteral("/host.html"))));
}

TEST_F(DocumentTest, ANavigationInFlightNeverMixesTheTwoDocuments) {
    // The trusted page calls without pause; replies come back from another
    // thread after up to 30 ms, so many are on their way at any moment. (Not
    // faster: on a loaded machine a flood of calls delays the navigation itself.)
    trusted.set_page("/busy.html", R"(<!doctype html><script>
    window.answers = 0;
    setInterval(() => {
      for (let i = 0; i < 2; i++)
        __ZORVIK__.core.invoke('later', {ms: Math.floor(Math.random() * 30), value: 'meant-for-busy'})
            .then(() => window.answers++, () => {});
    }, 10);
  </script>)");
    // The other page answers slowly and watches every message that reaches it.
    other.set_page("/slow.html", R"(<!doctype html><script>
    window.messages = 0; window.leaked = 0;
    const transport = qt.webChannelTransport;
    const original = transport.onmessage;
    transport.onmessage = function (message) {
      window.messages++;
      if (String(message.data).includes('meant-for-busy')) window.leaked++;
      return original.apply(this, arguments);
    };
    __ZORVIK__.core.invoke('echo', {from: 'slow'}).then(v => window.own = 'answered', e => window.own = String(e));
  </script>)");
    other.set_delivery("/slow.html", {.answer_delay_ms = 1500});
    const QUrl busy(trusted.url(QStringLiteral("/busy.html")));
    const QUrl slow(other.url(QStringLiteral("/slow.html")));
    auto* window = harness().open(QStringLiteral("main"), busy);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(wait_until([&] { return run_script(*window, QStringLiteral("window.answers")).toInt() > 50; }));

    harness().clear_checks();
    window->navigate(slow);
    // The engine reports the new address at once, long before the new document
    // commits; the old document goes on calling meanwhile, and its calls are
    // judged by its own origin.
    pump(700);
    EXPECT_EQ(window->page()->url(), slow);
    EXPECT_EQ(window->committed_url(), busy);
    EXPECT_GT(harness().checks().size(), 20u);

    ASSERT_TRUE(wait_until([&] { return window->committed_url() == slow; }, 30000));
    ASSERT_TRUE(wait_until([&] { return run_script(*window, QStringLiteral("window.own")).isValid(); }, 30000));
    pump(300);
    EXPECT_EQ(run_script(*window, QStringLiteral("window.own")).toString(),
              QStringLiteral("Command echo not allowed by ACL"));
    EXPECT_EQ(run_script(*window, QStringLiteral("window.leaked")).toInt(), 0);
    EXPECT_GT(run_script(*window, QStringLiteral("window.messages")).toInt(), 0);

    for (const CheckRecord& check : harness().checks()) {
        const QString origin = framework::origin_of(check.origin.url);
        if (check.command == QLatin1String("later")) {
            EXPECT_EQ(origin, trusted.origin());
        } else {
            EXPECT_EQ(check.command, QStringLiteral("echo"));
            EXPECT_EQ(origin, other.origin());
        }
    }
}

TEST_F(DocumentTest, SameDocumentNavigationsKeepTheDocumentAndItsAddress) {
    trusted.set_page("/app.html", "<!doctype html><p>app</p>");
    auto* window = harness().open(QStringLiteral("main"), QUrl(trusted.url(QStringLiteral("/app.html"))));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(run_async(window, QStringLiteral("window.heard = [];"
                                               "await __ZORVIK__.event.listen('tick', e => heard.push(e.payload));"
                                               "history.pushState({}, '', '/inbox/42?view=1');"
                                               "location.hash = '#top';"
                                               "return await __ZORVIK__.core.invoke('whoami');")),
              QStringLiteral(R"({"ok":true,"value":{"label":"main","local":false,"url":"%1/inbox/42?view=1#top"}})")
                  .arg(trusted.origin()));
    PageHarness::get().app().events().emit_all(QStringLiteral("tick"), "1");
    EXPECT_TRUE(wait_until([&] { return run_script(*window, QStringLiteral("heard.join()")).toString() == "1"; }));
}

// The body of an async function that learns the method id of the bridge's
// `post` from a call of the page API, for messages sent by hand through `t`.
const char post_from_a_call[] =
    "const t = qt.webChannelTransport; const send = t.send; let post = null;"
    "t.send = function (text) { const d = JSON.parse(text);"
    "  if (d.type === 6 && d.object === 'bridge') post = d.method; return send.apply(this, arguments); };"
    "await __ZORVIK__.core.invoke('echo', {n: 0}); t.send = send;";

TEST_F(DocumentTest, ADocumentWhoseTokenWentStaleIntroducesItselfAgain) {
    // The page makes its token stale by hand: with a second introduction, or
    // by setting up its channel once more (as a new document would) and then
    // introducing itself. A call made with the stale token does not run but is
    // made again under a new token, and listeners are registered again. A call
    // that ran before gets its own reply after a second introduction; after a
    // second set-up, which the program takes for a new document, it fails.
    struct Case {
        const char* name;
        const char* forge;
        const char* ran_outcome;
    };
    // Both speak the channel's protocol by hand with the method id of the
    // bridge's `post`: from a call of the page API, or from the objects that
    // a new set-up asks for.
    const Case cases[] = {
        {"second introduction", post_from_a_call, "first"},
        {"second set-up",
         "const t = qt.webChannelTransport; const before = t.onmessage;"
         "const objects = await new Promise(resolve => {"
         "  t.onmessage = m => { const d = JSON.parse(m.data);"
         "    if (d.type === 10 && d.id === 'forged') { t.onmessage = before; resolve(d.data); }"
         "    else before(m); };"
         "  t.send(JSON.stringify({type: 3, id: 'forged'})); });"
         "const post = objects.bridge.methods.find(m => m[0] === 'post')[1];",
         "failed: The reply was lost during a navigation."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString ran = QStringLiteral("stale-ran-") + QString::fromLatin1(test.name);
        auto* window = harness().open(QStringLiteral("main"), framework::local_url(QStringLiteral("/index.html")));
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(run_async(window, QStringLiteral("window.heard = []; window.outcomes = [];"
                                                   "await __ZORVIK__.event.listen('tick', e => heard.push(e.payload));"
                                                   "__ZORVIK__.core.invoke('parked', {name: '%1'}).then("
                                                   "  v => outcomes.push(v), e => outcomes.push('failed: ' + e));"
                                                   "return await __ZORVIK__.core.invoke('echo', {n: 1});")
                                        .arg(ran)),
                  QStringLiteral(R"({"ok":true,"value":{"n":1}})"));
        ASSERT_TRUE(wait_until([&] { return harness().runs(ran) == 1; }));
        EXPECT_EQ(run_async(window, QString::fromLatin1(test.forge) +
                                        QStringLiteral("t.send(JSON.stringify({type: 6, object: 'bridge', method: post,"
                                                       "  args: [{t: 'hello', n: 'other', href: location.href}],"
                                                       "  id: 'forged-call'}));"
                                                       "return 'sent';")),
                  QStringLiteral(R"({"ok":true,"value":"sent"})"));
        pump(200);
        harness().clear_checks();
        EXPECT_EQ(run_async(window, QStringLiteral("return await __ZORVIK__.core.invoke('echo', {n: 2});")),
                  QStringLiteral(R"({"ok":true,"value":{"n":2}})"));
        const auto checks = harness().checks();
        EXPECT_EQ(std::count_if(checks.begin(), checks.end(),
                                [](const CheckRecord& check) { return check.command == QLatin1String("echo"); }),
                  1);
        // The call that ran before the token went stale ran once, and settles once.
        EXPECT_EQ(harness().runs(ran), 1);
        harness().answer_parked(ran, QStringLiteral("first"));
        EXPECT_TRUE(
            wait_until([&] { return run_script(*window, QStringLiteral("outcomes.length")).toInt() == 1; }, 5000));
        pump(200);
        EXPECT_EQ(run_script(*window, QStringLiteral("outcomes.join()")).toString(),
                  QString::fromLatin1(test.ran_outcome));
        PageHarness::get().app().events().emit_to(QStringLiteral("main"), QStringLiteral("tick"), "3");
        EXPECT_TRUE(wait_until([&] { return run_script(*window, QStringLiteral("heard.join()")).toString() == "3"; }));
        harness().close_all();
    }
}

// A document that introduced itself again and again while a call waited: once
// the program no longer knows the token the call went with, the call fails
// instead of waiting for ever, and it settles once.
TEST_F(DocumentTest, ACallWhoseTokenTheProgramForgotSettles) {
    auto* window = harness().open(QStringLiteral("main"), framework::local_url(QStringLiteral("/index.html")));
    ASSERT_NE(window, nullptr);
    const QString parked = QStringLiteral(
        "window.outcomes = [];"
        "__ZORVIK__.core.invoke('parked', {name: 'forgotten'}).then("
        "  v => outcomes.push(v), e => outcomes.push('failed: ' + e));");
    // Each round makes two tokens: the forged introduction's, and the page's
    // own once it hears its token went stale.
    const QString rounds = QStringLiteral(
        "for (let round = 1; round <= 10; round++) {"
        "  t.send(JSON.stringify({type: 6, object: 'bridge', method: post,"
        "    args: [{t: 'hello', n: 'other', href: location.href}], id: 'h'}));"
        "  await __ZORVIK__.core.invoke('echo', {n: round});"
        "}"
        "return outcomes.length;");
    EXPECT_EQ(run_async(window, parked + QString::fromLatin1(post_from_a_call) + rounds),
              QStringLiteral(R"({"ok":true,"value":1})"));
    EXPECT_EQ(run_script(*window, QStringLiteral("outcomes.join()")).toString(),
              QStringLiteral("failed: The reply was lost during a navigation."));
    EXPECT_EQ(harness().runs(QStringLiteral("forgotten")), 1);
    harness().answer_parked(QStringLiteral("forgotten"), QStringLiteral("late"));
    pump(300);
    EXPECT_EQ(run_script(*window, QStringLiteral("outcomes.length")).toInt(), 1);
}

TEST_F(DocumentTest, APageGoingBackCannotIntroduceItselfAsThePageItGoesBackTo) {
    // During a back/forward navigation the engine's history already names the
    // target page while the old page still runs. The old page claims the
    // target's address in an introduction of its own and calls with whatever
    // token it gets: no call of it may be judged as the target's.
    trusted.set_page("/home.html", "<!doctype html><p>home</p>");
    trusted.set_delivery("/home.html", {.answer_delay_ms = 2000});
    other.set_page("/away.html", "<!doctype html><p>away</p>");
    const QUrl home(trusted.url(QStringLiteral("/home.html")));
    auto* window = harness().open(QStringLiteral("main"), home);
    ASSERT_NE(window, nullptr);
    window->navigate(QUrl(other.url(QStringLiteral("/away.html"))));
    ASSERT_TRUE(wait_until(
        [&] {
            return window->committed_url() == QUrl(other.url(QStringLiteral("/away.html"))) &&
                   run_script(*window, QStringLiteral("document.body && document.body.textContent")).toString() ==
                       "away";
        },
        20000));
    harness().clear_checks();
    run_script(*window, QString::fromLatin1(forger_script) + QStringLiteral(R"(
    granted = token => forge({t: 'call', k: token, i: 'forged-call', c: 'whoami', a: {}});
    history.back();
    setInterval(() => { if (post !== null) forge({t: 'hello', n: 'forged', href: '%1'}); }, 10);
    'started';)")
                                                                 .arg(home.toString()));
    ASSERT_TRUE(wait_until([&] { return window->committed_url() == home; }, 20000));
    ASSERT_TRUE(wait_until(
        [&] {
            return run_script(*window, QStringLiteral("document.body && document.body.textContent")).toString() ==
                   "home";
        },
        20000));
    QStringList judged_as;
    for (const CheckRecord& check : harness().checks()) {
        if (check.command == QLatin1String("whoami")) judged_as.append(check.origin.url.toString());
    }
    EXPECT_TRUE(judged_as.isEmpty()) << qPrintable(judged_as.join(QLatin1Char(' ')));
    // The page that came back gets its own introduction once loading ends.
    EXPECT_EQ(run_async(window, QStringLiteral("return (await __ZORVIK__.core.invoke('whoami')).url;")),
              QStringLiteral(R"({"ok":true,"value":"%1"})").arg(home.toString()));
}

// A page of the trusted origin goes back to a page of another origin, and that
// navigation ends without a new document: the server answers 204, the
// navigation is stopped, or the page asks on leaving and the person stays.
// The entry it goes back to was made by the program's navigation or by a
// script of a page while it loaded (the engine then names the Back a
// redirect). Meanwhile the page shown is still the committed one: a reply to
// a call that ran before, an event and a new call all wait for it and reach
// it once the navigation has ended, each call with its own answer, and no
// command runs twice.
TEST_F(DocumentTest, WhatIsSentDuringABackThatEndsWithoutANewDocumentReachesThePageOnce) {
    enum class Entry { Program, Script };
    enum class Back { PageScript, Action };
    enum class Ending { NoContent, Stop, Stay };
    struct Case {
        const char* name;
        Entry entry;
        Back back;
        Ending ending;
    };
    const Case cases[] = {
        {"204-after-history-back", Entry::Program, Back::PageScript, Ending::NoContent},
        {"stop-after-history-back", Entry::Program, Back::PageScript, Ending::Stop},
        {"204-after-back-action", Entry::Program, Back::Action, Ending::NoContent},
        {"stop-after-back-action", Entry::Program, Back::Action, Ending::Stop},
        {"204-after-history-back-to-script-entry", Entry::Script, Back::PageScript, Ending::NoContent},
        {"204-after-back-action-to-script-entry", Entry::Script, Back::Action, Ending::NoContent},
        {"stay-after-history-back", Entry::Program, Back::PageScript, Ending::Stay},
        {"stay-after-back-action", Entry::Program, Back::Action, Ending::Stay},
        {"stay-after-history-back-to-script-entry", Entry::Script, Back::PageScript, Ending::Stay},
    };
    trusted.set_page("/home.html", "<!doctype html><p>home</p>");
    trusted.set_page("/c.html", draft_page);
    const QUrl home(trusted.url(QStringLiteral("/home.html")));
    const QUrl mail(trusted.url(QStringLiteral("/c.html")));
    const auto text = [](framework::WebWindow* window) {
        return run_script(*window,
                          QStringLiteral("document.querySelector('p') && document.querySelector('p').textContent"))
            .toString();
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString name = QString::fromLatin1(test.name);
        const QByteArray path = "/away-" + QByteArray(test.name) + ".html";
        const QUrl away(other.url(QString::fromLatin1(path)));
        other.set_page(path, "<!doctype html><p>away</p>");
        auto* window = harness().open(QStringLiteral("main"), home);
        ASSERT_NE(window, nullptr);
        if (test.entry == Entry::Program) {
            window->navigate(away);
        } else {
            // A script that sends the person on while its page loads: its
            // entry gives way to the one it makes.
            const QByteArray jump = "/jump-" + QByteArray(test.name) + ".html";
            trusted.set_page(jump, "<!doctype html><script>location.href = '" + away.toEncoded() + "';</script>");
            window->navigate(QUrl(trusted.url(QString::fromLatin1(jump))));
        }
        ASSERT_TRUE(wait_until([&] { return text(window) == "away"; }));
        window->navigate(mail);
        ASSERT_TRUE(wait_until([&] { return text(window) == "c"; }));

        EXPECT_EQ(
            run_async(window,
                      QStringLiteral("window.heard = []; window.outcomes = {};"
                                     "window.settle = (key, promise) => promise.then("
                                     "  value => outcomes[key] = value, error => outcomes[key] = 'failed: ' + error);"
                                     "await __ZORVIK__.event.listen('ping', event => heard.push(event.payload));"
                                     "settle('ran', __ZORVIK__.core.invoke('parked', {name: '%1-ran'}));"
                                     "return 'listening';")
                          .arg(name)),
            QStringLiteral(R"({"ok":true,"value":"listening"})"));
        ASSERT_TRUE(wait_until([&] { return harness().runs(name + "-ran") == 1; }));

        // While the Back is under way: the page shown is still the committed
        // document, whatever the history names as its current entry by now.
        const auto meanwhile = [&] {
            EXPECT_EQ(window->committed_url(), mail);
            EXPECT_TRUE(harness().answer_parked(name + "-ran", QStringLiteral("first")));
            harness().app().events().emit_to(QStringLiteral("main"), QStringLiteral("ping"), "\"during\"");
        };
        const QString new_call =
            QStringLiteral("settle('new', __ZORVIK__.core.invoke('counted', {name: '%1-new', value: 'second'}));")
                .arg(name);
        const QString back = test.back == Back::PageScript ? QStringLiteral("history.back();") : QString();
        if (test.ending == Ending::Stay) {
            ASSERT_FALSE(type_draft(*window).isEmpty());
            // The new call goes right after the Back, before the page is asked.
            QuestionAnswerer person(QMessageBox::Cancel, [&] {
                meanwhile();
                pump(300);
            });
            if (test.back == Back::Action) window->page()->triggerAction(QWebEnginePage::Back);
            run_script(*window, back + new_call + QStringLiteral("true"));
            ASSERT_TRUE(wait_until([&] { return person.questions.size() == 1; }));
        } else {
            other.hold(path);
            if (test.back == Back::Action) window->page()->triggerAction(QWebEnginePage::Back);
            run_script(*window, back + QStringLiteral("true"));
            ASSERT_TRUE(wait_until([&] { return other.held(path) == 1; }));
            EXPECT_TRUE(window->page()->isLoading());
            meanwhile();
            run_script(*window, new_call + QStringLiteral("true"));
            // The new call runs while the navigation is still under way.
            EXPECT_TRUE(wait_until([&] { return harness().runs(name + "-new") == 1; }, 5000));
            EXPECT_EQ(other.held(path), 1);
            if (test.ending == Ending::NoContent) {
                other.release(path, "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            } else {
                window->page()->triggerAction(QWebEnginePage::Stop);
            }
        }
        EXPECT_TRUE(wait_until(
            [&] {
                return run_script(*window, QStringLiteral("Object.keys(outcomes).length === 2 && heard.length === 1"))
                    .toBool();
            },
            10000));
        pump(300);
        EXPECT_EQ(run_script(*window, QStringLiteral("JSON.stringify([outcomes.ran, outcomes.new, heard])")).toString(),
                  QStringLiteral(R"(["first","second",["during"]])"));
        EXPECT_EQ(harness().runs(name + "-ran"), 1);
        EXPECT_EQ(harness().runs(name + "-new"), 1);
        EXPECT_EQ(text(window), QStringLiteral("c"));
        EXPECT_EQ(window->committed_url(), mail);
        EXPECT_EQ(run_async(window, QStringLiteral("return (await __ZORVIK__.core.invoke('whoami')).url;")),
                  QStringLiteral(R"({"ok":true,"value":"%1"})").arg(mail.toString()));
        harness().answer_parked(name + "-ran", QStringLiteral("again"));
        run_script(*window, QStringLiteral("draft.value = ''; true"));
        harness().close_all();
    }
}

// A page of another origin that the person typed in goes back towards the
// trusted page and, in the same task, introduces itself under the trusted
// page's address, speaking the channel's protocol itself, while its question
// on leaving comes up: it gets no token. The person stays; the page goes back
// once more and calls at once, with any token it got and with its own: every
// call is judged by its own origin.
TEST_F(DocumentTest, APageThatAsksOnLeavingCannotIntroduceItselfAsThePageItGoesBackTo) {
    trusted.set_page("/c.html", "<!doctype html><p>c</p>");
    other.set_page("/draft.html", draft_page);
    const QUrl mail(trusted.url(QStringLiteral("/c.html")));
    const QUrl draft(other.url(QStringLiteral("/draft.html")));
    auto* window = harness().open(QStringLiteral("main"), mail);
    ASSERT_NE(window, nullptr);
    window->navigate(draft);
    ASSERT_TRUE(wait_until([&] { return run_script(*window, QStringLiteral("!!window.draft")).toBool(); }));
    ASSERT_FALSE(type_draft(*window).isEmpty());
    harness().clear_checks();
    run_script(*window, QString::fromLatin1(forger_script) + QStringLiteral(R"(
    window.own = [];
    window.introduce = () => {
      history.back();
      forge({t: 'hello', n: 'forged', href: '%1'});
    };
    window.call = () => {
      history.back();
      if (forgedToken !== null) forge({t: 'call', k: forgedToken, i: 'forged-call', c: 'whoami', a: {}});
      __ZORVIK__.core.invoke('whoami').then(v => own.push(v.url), e => own.push('failed: ' + e));
    };
    'ready';)")
                                                                 .arg(mail.toString()));
    ASSERT_TRUE(wait_until([&] { return run_script(*window, QStringLiteral("post !== null")).toBool(); }));
    QuestionAnswerer person(QMessageBox::Cancel, [] { pump(300); });
    run_script(*window, QStringLiteral("introduce(); true"));
    ASSERT_TRUE(wait_until([&] { return person.questions.size() == 1; }));
    ASSERT_TRUE(wait_until([&] { return run_script(*window, QStringLiteral("forged.length")).toInt() > 0; }));
    run_script(*window, QStringLiteral("call(); true"));
    ASSERT_TRUE(wait_until([&] { return person.questions.size() == 2; }));
    ASSERT_TRUE(wait_until([&] { return run_script(*window, QStringLiteral("own.length")).toInt() == 1; }));
    pump(300);
    EXPECT_EQ(window->committed_url(), draft);
    EXPECT_EQ(run_script(*window, QStringLiteral("forged.join()")).toString(), QStringLiteral("retry"));
    EXPECT_EQ(run_script(*window, QStringLiteral("own.join()")).toString(),
              QStringLiteral("failed: Command whoami not allowed by ACL"));
    for (const CheckRecord& check : harness().checks()) EXPECT_EQ(check.origin.url, draft) << qPrintable(check.command);
    run_script(*window, QStringLiteral("draft.value = ''; true"));
}

// A navigation of the program replaces a Back that is under way, or the
// window's Back replaces a navigation of the program: the page's address or
// the history's current entry names the target of the one under way, and the
// page shown stays the committed document, whose calls are judged by its own
// address.
TEST_F(DocumentTest, ANavigationThatReplacesAnotherLeavesTheCommittedDocumentInCharge) {
    enum class First { Back, Navigate };
    const struct {
        const char* name;
        First first;
    } cases[] = {{"navigation-replaces-back", First::Back}, {"back-replaces-navigation", First::Navigate}};
    trusted.set_page("/home.html", "<!doctype html><p>home</p>");
    trusted.set_page("/c.html", "<!doctype html><p>c</p>");
    const QUrl mail(trusted.url(QStringLiteral("/c.html")));
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const QByteArray away = "/away-" + QByteArray(test.name) + ".html";
        const QByteArray slow = "/slow-" + QByteArray(test.name) + ".html";
        other.set_page(away, "<!doctype html><p>away</p>");
        auto* window = harness().open(QStringLiteral("main"), QUrl(trusted.url(QStringLiteral("/home.html"))));
        ASSERT_NE(window, nullptr);
        const auto text = [&] {
            return run_script(*window, QStringLiteral("document.body && document.body.textContent")).toString();
        };
        window->navigate(QUrl(other.url(QString::fromLatin1(away))));
        ASSERT_TRUE(wait_until([&] { return text() == "away"; }));
        window->navigate(mail);
        ASSERT_TRUE(wait_until([&] { return text() == "c"; }));
        other.hold(away);
        other.hold(slow);
        const auto back = [&] {
            window->page()->triggerAction(QWebEnginePage::Back);
            ASSERT_TRUE(wait_until([&] { return other.held(away) == 1; }));
        };
        const auto navigate = [&] {
            window->navigate(QUrl(other.url(QString::fromLatin1(slow))));
            ASSERT_TRUE(wait_until([&] { return other.held(slow) == 1; }));
        };
        if (test.first == First::Back) {
            back();
            navigate();
            EXPECT_EQ(window->page()->url(), QUrl(other.url(QString::fromLatin1(slow))));
        } else {
            navigate();
            back();
            EXPECT_EQ(window->page()->history()->currentItem().url(), QUrl(other.url(QString::fromLatin1(away))));
        }
        EXPECT_EQ(window->committed_url(), mail);

        harness().clear_checks();
        run_script(*window, QStringLiteral("window.answer = null; __ZORVIK__.core.invoke('whoami').then("
                                           "  v => answer = v.url, e => answer = 'failed: ' + e); true"));
        ASSERT_TRUE(wait_until([] { return !harness().checks().empty(); }));
        window->page()->triggerAction(QWebEnginePage::Stop);
        EXPECT_TRUE(wait_until([&] { return !run_script(*window, QStringLiteral("window.answer")).isNull(); }, 10000));
        EXPECT_EQ(run_script(*window, QStringLiteral("window.answer")).toString(), mail.toString());
        for (const CheckRecord& check : harness().checks()) EXPECT_EQ(check.origin.url, mail);
        harness().close_all();
    }
}

}  // namespace
