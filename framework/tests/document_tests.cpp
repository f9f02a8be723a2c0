// Calls belong to the document that made them: sub-frames have no way in, and
// while a window navigates elsewhere no call is judged by the other origin and
// no reply reaches the other document.
#include "framework/core/local_origin.h"
#include "framework/tests/page_harness.h"
#include "testing/loopback_server.h"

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

TEST_F(DocumentTest, ADocumentWhoseTokenWentStaleIntroducesItselfAgain) {
    // A second introduction from the page makes its first token stale; calls
    // made with the stale token are not run but repeated under the new one, and
    // listeners are registered again.
    auto* window = harness().open(QStringLiteral("main"), framework::local_url(QStringLiteral("/index.html")));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(run_async(window, QStringLiteral("window.heard = [];"
                                               "await __ZORVIK__.event.listen('tick', e => heard.push(e.payload));"
                                               "return await __ZORVIK__.core.invoke('echo', {n: 1});")),
              QStringLiteral(R"({"ok":true,"value":{"n":1}})"));
    // Another introduction, as a document that replaced this one would make.
    // It speaks the channel's protocol by hand: ask for the objects, then call
    // the bridge's method.
    EXPECT_EQ(
        run_async(window, QStringLiteral(
                              "const t = qt.webChannelTransport; const before = t.onmessage;"
                              "const objects = await new Promise(resolve => {"
                              "  t.onmessage = m => { const d = JSON.parse(m.data);"
                              "    if (d.type === 10 && d.id === 'forged') { t.onmessage = before; resolve(d.data); }"
                              "    else before(m); };"
                              "  t.send(JSON.stringify({type: 3, id: 'forged'})); });"
                              "const post = objects.bridge.methods.find(m => m[0] === 'post')[1];"
                              "t.send(JSON.stringify({type: 6, object: 'bridge', method: post,"
                              "  args: [{t: 'hello', n: 'other', href: location.href}], id: 'forged-call'}));"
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
    pump(200);
    PageHarness::get().app().events().emit_to(QStringLiteral("main"), QStringLiteral("tick"), "3");
    EXPECT_TRUE(wait_until([&] { return run_script(*window, QStringLiteral("heard.join()")).toString() == "3"; }));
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
    run_script(*window, QStringLiteral(R"(
    window.forged = [];
    const t = qt.webChannelTransport; const before = t.onmessage;
    let post = null;
    t.onmessage = m => {
      const d = JSON.parse(m.data);
      if (d.type === 10 && d.id === 'forged') { post = d.data.bridge.methods.find(x => x[0] === 'post')[1]; return; }
      if (d.type === 1 && d.object === 'bridge') {
        const message = JSON.parse(d.args[0]);
        if (message.t === 'h' && message.n === 'forged') {
          forged.push(message.retry ? 'retry' : 'token');
          if (message.k) t.send(JSON.stringify({type: 6, object: 'bridge', method: post,
              args: [{t: 'call', k: message.k, i: 'forged-call', c: 'whoami', a: {}}], id: 'c'}));
          return;
        }
      }
      before(m);
    };
    history.back();
    t.send(JSON.stringify({type: 3, id: 'forged'}));
    setInterval(() => { if (post !== null) t.send(JSON.stringify({type: 6, object: 'bridge', method: post,
        args: [{t: 'hello', n: 'forged', href: '%1'}], id: 'h'})); }, 10);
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

}  // namespace
