// The page API in a real web view: its shape, calls checked by the committed
// document's origin, replies, failures and raw bytes.
#include "framework/core/local_origin.h"
#include "framework/tests/page_harness.h"
#include "testing/loopback_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEnginePage>

#include <gtest/gtest.h>

namespace {

QJsonObject parsed(const QString& json) {
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

class PageApiTest : public testing::Test {
protected:
    void SetUp() override {
        harness().trusted_origin = trusted.origin();
        harness().refused_commands.clear();
        harness().clear_checks();
        const QByteArray page = "<!doctype html><title>remote</title><p>remote page</p>";
        trusted.set_page("/page.html", page);
        other.set_page("/page.html", page);
    }
    void TearDown() override { harness().close_all(); }
    static PageHarness& harness() { return PageHarness::get(); }

    LoopbackServer trusted{LoopbackServer::Transport::Plain};
    LoopbackServer other{LoopbackServer::Transport::Plain};
};

TEST_F(PageApiTest, GlobalObjectHasItsMembersInOrderBeforePageScripts) {
    harness().assets().add(QStringLiteral("/early.html"),
                           "<!doctype html><script>window.seenByPage = typeof window.__ZORVIK__;</script>");
    auto* window = harness().open(QStringLiteral("main"), framework::local_url(QStringLiteral("/early.html")),
                                  {QStringLiteral("window.seenByInitScript = typeof window.__ZORVIK__;")});
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(run_script(*window, QStringLiteral("seenByInitScript")).toString(), QStringLiteral("object"));
    EXPECT_EQ(run_script(*window, QStringLiteral("seenByPage")).toString(), QStringLiteral("object"));
    EXPECT_EQ(run_script(*window, QStringLiteral("Object.keys(__ZORVIK__).join(',')")).toString(),
              QStringLiteral("core,event,deepLink,dialog,updater,windowState"));
    // Read-only: a page cannot swap the object or its members.
    EXPECT_EQ(run_script(*window, QStringLiteral("(() => { const before = __ZORVIK__.dialog;"
                                                 "try { window.__ZORVIK__ = 1; } catch (e) {}"
                                                 "try { __ZORVIK__.dialog = 1; } catch (e) {}"
                                                 "return __ZORVIK__.dialog === before; })()"))
                  .toBool(),
              true);
    // Nothing else leaks into the global scope.
    EXPECT_EQ(run_script(*window, QStringLiteral("typeof QWebChannel")).toString(), QStringLiteral("undefined"));
}

TEST_F(PageApiTest, CallsAreJudgedByTheOriginOfTheCallingDocument) {
    struct Case {
        const char* name;
        QUrl url;
        bool allowed;
        bool local;
    };
    const Case cases[] = {
        {"local page", framework::local_url(QStringLiteral("/index.html")), true, true},
        {"trusted remote page", QUrl(trusted.url(QStringLiteral("/page.html"))), true, false},
        {"other remote page", QUrl(other.url(QStringLiteral("/page.html"))), false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        harness().clear_checks();
        auto* window = harness().open(QStringLiteral("main"), test.url);
        ASSERT_NE(window, nullptr);
        const QJsonObject answer =
            parsed(run_async(window, QStringLiteral("return await __ZORVIK__.core.invoke('echo', {a: [1, 'two']});")));
        if (test.allowed) {
            EXPECT_TRUE(answer.value(QStringLiteral("ok")).toBool()) << qPrintable(QJsonDocument(answer).toJson());
            EXPECT_EQ(answer.value(QStringLiteral("value")).toObject().value(QStringLiteral("a")).toArray().size(), 2);
        } else {
            EXPECT_EQ(answer.value(QStringLiteral("error")).toString(),
                      QStringLiteral("Command echo not allowed by ACL"));
        }
        const auto checks = harness().checks();
        ASSERT_EQ(checks.size(), 1u);
        EXPECT_EQ(checks[0].command, QStringLiteral("echo"));
        EXPECT_EQ(checks[0].window_label, QStringLiteral("main"));
        EXPECT_EQ(checks[0].origin.kind == framework::CallOrigin::Kind::Local, test.local);
        EXPECT_EQ(checks[0].origin.url, test.url);
        harness().close_all();
    }
}

TEST_F(PageApiTest, RepliesAndFailuresReachThePromise) {
    auto* window = harness().open(QStringLiteral("main"), framework::local_url(QStringLiteral("/index.html")));
    ASSERT_NE(window, nullptr);
    struct Case {
        const char* call;
        const char* expected;  // the JSON the async body answers
    };
    const Case cases[] = {
        {"return await __ZORVIK__.core.invoke('echo_json', {text: '{\"n\":1,\"s\":\"\\u00e9\"}'});",
         R"({"ok":true,"value":{"n":1,"s":"é"}})"},
        {"return await __ZORVIK__.core.invoke('echo_json', {text: 'not json'});",
         R"({"ok":false,"error":"The reply is not valid JSON."})"},
        {"return await __ZORVIK__.core.invoke('fail');", R"({"ok":false,"error":"That did not work."})"},
        {"return await __ZORVIK__.core.invoke('no_such_command');",
         R"({"ok":false,"error":"Command no_such_command not found"})"},
        {"return await __ZORVIK__.core.invoke('plugin:nothing|x');",
         R"({"ok":false,"error":"plugin nothing not found"})"},
        {"return await __ZORVIK__.core.invoke('plugin:event|emit');",
         R"({"ok":false,"error":"Command emit not found"})"},
        {"return await __ZORVIK__.core.invoke('later', {ms: 50, value: 'from a thread'});",
         R"({"ok":true,"value":"from a thread"})"},
        {"return await __ZORVIK__.core.invoke('bytes_in', new Uint8Array([1, 2, 255]));",
         R"({"ok":true,"value":"0102ff"})"},
        {"return await __ZORVIK__.core.invoke('plugin:event|listen', {event: 'x', handler: 1e300});",
         R"({"ok":false,"error":"invalid args `handler` for command `listen`: expected an integer"})"},
        {"return await __ZORVIK__.core.invoke('plugin:event|unlisten', {event: 'x', eventId: -1});",
         R"({"ok":false,"error":"invalid args `eventId` for command `unlisten`: expected an integer"})"},
        {"return await __ZORVIK__.updater.check();",
         R"({"ok":false,"error":"Command plugin:updater|check not allowed by ACL"})"},
        {"return await __ZORVIK__.windowState.filename();",
         R"({"ok":false,"error":"Command plugin:window-state|filename not allowed by ACL"})"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.call);
        EXPECT_EQ(run_async(window, QString::fromUtf8(test.call)), QString::fromUtf8(test.expected));
    }
}

TEST_F(PageApiTest, CallsWorkOnPagesThatAreNotSecureContexts) {
    // Call ids come from crypto.getRandomValues() there.
    const QString insecure = QStringLiteral("http://insecure.test:%1").arg(other.port());
    harness().trusted_origin = insecure;
    auto* window = harness().open(QStringLiteral("main"), QUrl(insecure + QStringLiteral("/page.html")));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(run_async(window, QStringLiteral(
                                    "return [window.isSecureContext, await __ZORVIK__.core.invoke('echo', {n: 1})];")),
              QStringLiteral(R"({"ok":true,"value":[false,{"n":1}]})"));
}

TEST_F(PageApiTest, TheLocalOriginServesWhatTheProviderAnswers) {
    auto* window = harness().open(QStringLiteral("main"),
                                  QUrl(framework::local_url(QStringLiteral("/index.html")).toString() + "?x=1#top"));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(run_script(*window, QStringLiteral("document.body.textContent")).toString(),
              QStringLiteral("local page"));
    const QString fetch = QStringLiteral(
        "return await new Promise(resolve => { const r = new XMLHttpRequest(); r.open('GET', '%1');"
        "r.onload = () => resolve([r.status, r.getResponseHeader('content-type'), r.responseText]);"
        "r.onerror = () => resolve('failed'); r.send(); });");
    EXPECT_EQ(run_async(window, fetch.arg(QStringLiteral("/index.html"))),
              QStringLiteral(
                  R"({"ok":true,"value":[200,"text/html","<!doctype html><title>local</title><p>local page</p>"]})"));
    EXPECT_EQ(run_async(window, fetch.arg(QStringLiteral("/missing.html"))),
              QStringLiteral(R"({"ok":true,"value":"failed"})"));
}

TEST_F(PageApiTest, CallsMadeBeforeTheChannelIsUpAreAnswered) {
    harness().assets().add(QStringLiteral("/eager.html"),
                           "<!doctype html><script>window.early = __ZORVIK__.core.invoke('echo', {n: 7})"
                           ".then(v => window.earlyAnswer = v.n);</script>");
    auto* window = harness().open(QStringLiteral("main"), framework::local_url(QStringLiteral("/eager.html")));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(wait_until([&] { return run_script(*window, QStringLiteral("window.earlyAnswer")).toInt() == 7; }));
}

// Bytes, and a long JSON reply, go to the page beside the channel: it fetches
// them once from the reply store, or, where the page's content security policy
// refuses that fetch, reads them through the channel.
TEST_F(PageApiTest, RepliesBesideTheChannelArriveWholeWhateverThePagesPolicy) {
    struct Case {
        const char* script;
        const char* expected;
    };
    const Case cases[] = {
        {"const bytes = await __ZORVIK__.core.invoke('bytes', {size: 3 * 1024 * 1024 + 5});"
         "if (!(bytes instanceof Uint8Array)) return 'not a Uint8Array';"
         "for (let i = 0; i < bytes.length; i++) if (bytes[i] !== i % 251) return 'wrong byte at ' + i;"
         "return bytes.length;",
         R"({"ok":true,"value":3145733})"},
        // The reply's text comes back from the program; its address is seen as
        // the page fetches it. A short reply stays in the channel.
        {"const fetched = []; const open = XMLHttpRequest.prototype.open;"
         "XMLHttpRequest.prototype.open = function (m, a) { fetched.push(String(a));"
         "  return open.apply(this, arguments); };"
         "const value = {items: Array.from({length: 4000}, (_, i) => ({n: i, s: 'é€😀\"\\\\\\n</script>'"
         "  + 'x'.repeat(i % 40)})), last: null};"
         "const text = JSON.stringify(value);"
         "const back = await __ZORVIK__.core.invoke('echo_json', {text});"
         "const refused = await __ZORVIK__.core.invoke('echo_json', {text: text + ','}).then("
         "  () => 'accepted', e => e);"
         "const short = await __ZORVIK__.core.invoke('echo_json', {text: '[1,\"é\"]'});"
         "return [text.length > 65536, JSON.stringify(back) === text, refused, short,"
         "  fetched.filter(a => a.startsWith('app://localhost/.framework/reply/')).length];",
         R"({"ok":true,"value":[true,true,"The reply is not valid JSON.",[1,"é"],1]})"},
    };
    const QByteArray policy = "default-src 'self'; connect-src 'self'";
    trusted.set_page("/meta-policy.html", "<!doctype html><meta http-equiv=\"Content-Security-Policy\" content=\"" +
                                              policy + "\"><title>strict</title><p>strict page");
    const QByteArray strict = "<!doctype html><title>strict</title><p>strict page";
    trusted.set_page_with_policy("/header-policy.html", strict, policy);
    const QUrl pages[] = {framework::local_url(QStringLiteral("/index.html")),
                          QUrl(trusted.url(QStringLiteral("/page.html"))),
                          QUrl(trusted.url(QStringLiteral("/meta-policy.html"))),
                          QUrl(trusted.url(QStringLiteral("/header-policy.html")))};
    for (const QUrl& url : pages) {
        // The strict pages do refuse the fetch, and read through the channel.
        {
            auto* window = harness().open(QStringLiteral("main"), url);
            ASSERT_NE(window, nullptr);
            const bool strict_page = url.path().endsWith(QLatin1String("-policy.html"));
            EXPECT_EQ(run_async(window,
                                QStringLiteral("let pieces = 0; const send = qt.webChannelTransport.send;"
                                               "qt.webChannelTransport.send = function (text) {"
                                               "  if (String(text).includes('\"piece\"')) pieces++;"
                                               "  return send.apply(this, arguments); };"
                                               "const lengths = [];"
                                               "for (const size of [0, 10, 1024 * 1024])"
                                               "  lengths.push((await __ZORVIK__.core.invoke('bytes', {size})).length);"
                                               "return [lengths, pieces > 0];")),
                      strict_page ? QStringLiteral(R"({"ok":true,"value":[[0,10,1048576],true]})")
                                  : QStringLiteral(R"({"ok":true,"value":[[0,10,1048576],false]})"))
                << url.toString().toStdString();
            harness().close_all();
        }
        for (const Case& test : cases) {
            SCOPED_TRACE(url.toString().toStdString() + " " + std::string(test.script).substr(0, 60));
            auto* window = harness().open(QStringLiteral("main"), url);
            ASSERT_NE(window, nullptr);
            EXPECT_EQ(run_async(window, QString::fromUtf8(test.script)), QString::fromUtf8(test.expected));
            harness().close_all();
        }
    }
}

// The page is driven here past its page API: the API's own requests for later
// pieces are held back, and the test asks for pieces of the API's reply by
// hand, as a hostile page could. Every answer of the program is noted: the
// offset of a piece, or "fail".
const char* const hand_reading = R"JS(
const transport = qt.webChannelTransport;
const send = transport.send;
const onmessage = transport.onmessage;
let first = null;
transport.send = function (text) {
  const request = String(text);
  if (!request.includes('"t":"piece"')) return send.apply(this, arguments);
  if (first === null && request.includes('"o":0}')) {
    first = request;
    return send.apply(this, arguments);
  }
};
const answers = [];
transport.onmessage = function (message) {
  try {
    const envelope = JSON.parse(String(message.data));
    const answer = envelope.type === 1 ? JSON.parse(envelope.args[0]) : null;
    if (answer && answer.t === 'p') answers.push(answer.fail ? 'fail' : answer.o);
  } catch (error) {}
  return onmessage.apply(this, arguments);
};
const answered = async count => {
  while (answers.length < count) await new Promise(resolve => setTimeout(resolve, 10));
};
__ZORVIK__.core.invoke('bytes', {size: 3 * 1024 * 1024 + 5}).catch(() => {});
await answered(1);
for (const offset of %1) {
  const count = answers.length + 1;
  send.call(transport, first.replace('"o":0}', '"o":' + offset + '}'));
  await answered(count);
}
transport.send = send;
transport.onmessage = onmessage;
const whole = await __ZORVIK__.core.invoke('bytes', {size: 3 * 1024 * 1024 + 5});
let right = whole.length === 3 * 1024 * 1024 + 5;
for (let i = 0; right && i < whole.length; i++) right = whole[i] === i % 251;
return [answers.join(' '), right];
)JS";

// A document reads a reply in pieces only in order: offset 0 once, then each
// piece where the last one ended. Any other request ends the read; the next
// whole read works as ever.
TEST_F(PageApiTest, PiecesOfAReplyAreReadOnlyInOrder) {
    const QByteArray policy = "default-src 'self'; connect-src 'self'";
    trusted.set_page("/strict.html", "<!doctype html><meta http-equiv=\"Content-Security-Policy\" content=\"" + policy +
                                         "\"><p>strict");
    auto* window = harness().open(QStringLiteral("main"), QUrl(trusted.url(QStringLiteral("/strict.html"))));
    ASSERT_NE(window, nullptr);
    // The reply is 3 MiB + 5 bytes: pieces at 0, 1, 2 and 3 MiB.
    struct Case {
        const char* name;
        const char* offsets;  // asked for by hand after piece 0
        const char* answers;  // piece 0, then one answer per request
    };
    const Case cases[] = {
        {"piece 0 again", "[0, 1048576]", "0 fail fail"},
        {"a later piece again", "[1048576, 1048576, 2097152]", "0 1048576 fail fail"},
        {"skipping ahead", "[2097152, 1048576]", "0 fail fail"},
        {"going back", "[1048576, 2097152, 1048576, 3145728]", "0 1048576 2097152 fail fail"},
        {"within a piece", "[524288, 1048576]", "0 fail fail"},
        {"after the last", "[1048576, 2097152, 3145728, 3145733]", "0 1048576 2097152 3145728 fail"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(run_async(window, QString::fromUtf8(hand_reading).arg(QLatin1String(test.offsets)), 60000),
                  QStringLiteral(R"({"ok":true,"value":["%1",true]})").arg(QLatin1String(test.answers)));
    }
}

// While a navigation is under way, the pieces the document asks for wait
// until it ends; only so many bytes of them wait: the reads whose pieces do not
// fit fail, and every read ends one way or the other.
TEST_F(PageApiTest, PiecesWaitingDuringANavigationHaveABound) {
    const QByteArray policy = "default-src 'self'; connect-src 'self'";
    trusted.set_page("/strict.html", "<!doctype html><meta http-equiv=\"Content-Security-Policy\" content=\"" + policy +
                                         "\"><p>strict");
    trusted.set_raw_answer("/stalled.html", "", LoopbackServer::AfterAnswer::HoldOpen);
    auto* window = harness().open(QStringLiteral("main"), QUrl(trusted.url(QStringLiteral("/strict.html"))));
    ASSERT_NE(window, nullptr);
    // Forty reads of 2 MiB each: their first pieces are asked for only once
    // the navigation has begun.
    run_script(*window, QStringLiteral(R"JS(
window.transport = qt.webChannelTransport;
window.send = transport.send;
window.firstPieces = [];
transport.send = function (text) {
  if (String(text).includes('"o":0}')) firstPieces.push(String(text));
  else return send.apply(this, arguments);
};
window.outcomes = null;
Promise.all(Array.from({length: 40}, () => __ZORVIK__.core.invoke('bytes', {size: 2 * 1024 * 1024}).then(bytes => {
  for (let i = 0; i < bytes.length; i++) if (bytes[i] !== i % 251) return 'wrong';
  return bytes.length === 2 * 1024 * 1024 ? 'whole' : 'wrong';
}, () => 'failed'))).then(all => window.outcomes = all);
)JS"));
    ASSERT_TRUE(wait_until([&] { return run_script(*window, QStringLiteral("firstPieces.length")).toInt() == 40; }));

    bool navigating = false;
    QObject::connect(window->page(), &QWebEnginePage::loadStarted, window, [&navigating] { navigating = true; });
    window->navigate(QUrl(trusted.url(QStringLiteral("/stalled.html"))));
    ASSERT_TRUE(wait_until([&] { return navigating; }));
    // A call after the requests: once it is checked, the program has seen them all.
    harness().clear_checks();
    run_script(*window, QStringLiteral("transport.send = send; firstPieces.forEach(text => send.call(transport, text));"
                                       "__ZORVIK__.core.invoke('echo', {}); true"));
    ASSERT_TRUE(wait_until([&] { return !harness().checks().empty(); }));
    window->page()->triggerAction(QWebEnginePage::Stop);

    ASSERT_TRUE(wait_until([&] { return run_script(*window, QStringLiteral("!!window.outcomes")).toBool(); }, 60000));
    const QString outcomes = run_script(*window, QStringLiteral("outcomes.join(' ')")).toString();
    EXPECT_TRUE(outcomes.contains(QLatin1String("whole"))) << qPrintable(outcomes);
    EXPECT_TRUE(outcomes.contains(QLatin1String("failed"))) << qPrintable(outcomes);
    EXPECT_FALSE(outcomes.contains(QLatin1String("wrong"))) << qPrintable(outcomes);
    EXPECT_EQ(window->committed_url(), QUrl(trusted.url(QStringLiteral("/strict.html"))));
}

// A page whose policy refuses the fetch of replies (it reads them through the
// channel), and a navigation of it that waits for a server that never answers.
class PageApiNavigationTest : public PageApiTest {
protected:
    framework::WebWindow* open_strict_page() {
        const QByteArray policy = "default-src 'self'; connect-src 'self'";
        trusted.set_page("/strict.html", "<!doctype html><meta http-equiv=\"Content-Security-Policy\" content=\"" +
                                             policy + "\"><p>strict");
        return harness().open(QStringLiteral("main"), QUrl(trusted.url(QStringLiteral("/strict.html"))));
    }
    static bool start_stalled_navigation(framework::WebWindow* window, LoopbackServer& server) {
        server.set_raw_answer("/stalled.html", "", LoopbackServer::AfterAnswer::HoldOpen);
        bool navigating = false;
        const auto started = QObject::connect(window->page(), &QWebEnginePage::loadStarted, window,
                                              [&navigating] { navigating = true; });
        window->navigate(QUrl(server.url(QStringLiteral("/stalled.html"))));
        const bool began = wait_until([&] { return navigating; });
        QObject::disconnect(started);
        return began;
    }
    // Runs the script, which ends with a call, and waits until the program has
    // checked that call: it has taken every request the script sent before it.
    static bool run_until_checked(framework::WebWindow* window, const QString& script) {
        harness().clear_checks();
        run_script(*window, script);
        return wait_until([] { return !harness().checks().empty(); });
    }
};

// A piece waits for the document through a navigation that lasts longer than
// the reply store's expiry (60 s); its reply is kept meanwhile, so once the
// navigation is stopped the read goes on and ends whole.
TEST_F(PageApiNavigationTest, AReadWaitingThroughALongNavigationEndsWhole) {
    auto* window = open_strict_page();
    ASSERT_NE(window, nullptr);
    // The read's first request for a piece is sent only once the navigation has begun.
    run_script(*window, QStringLiteral(R"JS(
window.transport = qt.webChannelTransport;
window.send = transport.send;
window.firstPiece = null;
transport.send = function (text) {
  if (firstPiece === null && String(text).includes('"t":"piece"')) firstPiece = String(text);
  else return send.apply(this, arguments);
};
window.outcome = null;
__ZORVIK__.core.invoke('bytes', {size: 3 * 1024 * 1024 + 5}).then(bytes => {
  for (let i = 0; i < bytes.length; i++) if (bytes[i] !== i % 251) return 'wrong';
  return bytes.length === 3 * 1024 * 1024 + 5 ? 'whole' : 'wrong';
}, String).then(outcome => window.outcome = outcome);
)JS"));
    ASSERT_TRUE(wait_until([&] { return run_script(*window, QStringLiteral("firstPiece !== null")).toBool(); }));
    ASSERT_TRUE(start_stalled_navigation(window, trusted));
    ASSERT_TRUE(run_until_checked(
        window, QStringLiteral("send.call(transport, firstPiece); __ZORVIK__.core.invoke('echo', {}); true")));

    pump(62000);
    window->page()->triggerAction(QWebEnginePage::Stop);
    ASSERT_TRUE(wait_until([&] { return run_script(*window, QStringLiteral("window.outcome !== null")).toBool(); }));
    EXPECT_EQ(run_script(*window, QStringLiteral("window.outcome")).toString(), QStringLiteral("whole"));
}

// While a navigation is under way, only so many messages wait for the
// document: a page that asks meanwhile for pieces of 50,000 replies that do not
// exist loses the answers that do not fit. Once the navigation ends the page
// hears so: the call and the read whose answers were lost fail instead of
// waiting for ever, and after the page has introduced itself again its calls,
// reads and listeners work as ever.
TEST_F(PageApiNavigationTest, AnswersLostDuringANavigationFailWhatWaitedForThem) {
    auto* window = open_strict_page();
    ASSERT_NE(window, nullptr);
    // The first request for a piece of the read is held back, and a call
    // message is kept as the pattern of the requests the page sends by hand.
    EXPECT_EQ(run_async(window, QStringLiteral(R"JS(
window.transport = qt.webChannelTransport;
window.send = transport.send;
window.pattern = null;
window.firstPiece = null;
transport.send = function (text) {
  const body = JSON.parse(String(text)).args?.[0];
  if (pattern === null && body?.t === 'call') pattern = JSON.parse(String(text));
  if (firstPiece === null && body?.t === 'piece') firstPiece = String(text);
  else return send.apply(this, arguments);
};
window.outcomes = {};
window.settle = (name, promise) => promise.then(() => outcomes[name] = 'resolved', error => outcomes[name] = String(error));
window.heard = [];
await __ZORVIK__.event.listen('ping', event => heard.push(event.payload));
settle('read', __ZORVIK__.core.invoke('bytes', {size: 3 * 1024 * 1024 + 5}));
return 'listening';
)JS")),
              QStringLiteral(R"({"ok":true,"value":"listening"})"));
    ASSERT_TRUE(wait_until([&] { return run_script(*window, QStringLiteral("firstPiece !== null")).toBool(); }));
    ASSERT_TRUE(start_stalled_navigation(window, trusted));
    ASSERT_TRUE(run_until_checked(window, QStringLiteral(R"JS(
settle('early', __ZORVIK__.core.invoke('echo', {n: 1}));
const flood = Object.assign({}, pattern);
for (let i = 0; i < 50000; i++) {
  flood.args = [{t: 'piece', k: pattern.args[0].k, r: 'app://localhost/.framework/reply/' + i, o: 0}];
  send.call(transport, JSON.stringify(flood));
}
send.call(transport, firstPiece);
settle('late', __ZORVIK__.core.invoke('echo', {n: 2}));
true
)JS")));
    ASSERT_TRUE(wait_until([&] { return harness().checks().size() == 2; }));
    window->page()->triggerAction(QWebEnginePage::Stop);

    ASSERT_TRUE(wait_until(
        [&] { return run_script(*window, QStringLiteral("Object.keys(outcomes).length")).toInt() == 3; }, 60000));
    EXPECT_EQ(
        run_script(*window, QStringLiteral("JSON.stringify([outcomes.early, outcomes.late, outcomes.read])"))
            .toString(),
        QStringLiteral(R"(["resolved","The reply was lost during a navigation.","The reply could not be read."])"));
    EXPECT_EQ(
        run_async(window,
                  QStringLiteral("const bytes = await __ZORVIK__.core.invoke('bytes', {size: 3 * 1024 * 1024 + 5});"
                                 "let right = bytes.length === 3 * 1024 * 1024 + 5;"
                                 "for (let i = 0; right && i < bytes.length; i++) right = bytes[i] === i % 251;"
                                 "return [right, await __ZORVIK__.core.invoke('echo', {n: 3})];"),
                  60000),
        QStringLiteral(R"({"ok":true,"value":[true,{"n":3}]})"));
    harness().app().events().emit_all(QStringLiteral("ping"), "7");
    EXPECT_TRUE(wait_until([&] { return run_script(*window, QStringLiteral("heard.join()")).toString() == "7"; }));
    EXPECT_EQ(window->committed_url(), QUrl(trusted.url(QStringLiteral("/strict.html"))));
}

// What waits during a navigation counts once against its bound: 32 replies of
// a little under 1 MiB each (the value, the hundred-odd bytes around it and
// the bookkeeping of holding it) fit within the 32 MiB, and all reach the page.
TEST_F(PageApiNavigationTest, RepliesThatFitTheBoundTogetherAllWaitThroughANavigation) {
    auto* window = harness().open(QStringLiteral("main"), QUrl(trusted.url(QStringLiteral("/page.html"))));
    ASSERT_NE(window, nullptr);
    // The page has introduced itself before the navigation begins: until the
    // navigation ends, no page can.
    ASSERT_EQ(run_async(window, QStringLiteral("return await __ZORVIK__.core.invoke('echo', {n: 0});")),
              QStringLiteral(R"({"ok":true,"value":{"n":0}})"));
    ASSERT_TRUE(start_stalled_navigation(window, trusted));
    ASSERT_TRUE(run_until_checked(window, QStringLiteral(R"JS(
window.outcomes = null;
const text = 'x'.repeat(1024 * 1024 - 1024);
Promise.all(Array.from({length: 32}, () => __ZORVIK__.core.invoke('echo', {text}).then(
    value => value.text === text ? 'whole' : 'wrong', String))).then(all => window.outcomes = all);
true
)JS")));
    ASSERT_TRUE(wait_until([&] { return harness().checks().size() == 32; }));
    window->page()->triggerAction(QWebEnginePage::Stop);
    ASSERT_TRUE(wait_until([&] { return run_script(*window, QStringLiteral("!!window.outcomes")).toBool(); }, 60000));
    EXPECT_EQ(run_script(*window, QStringLiteral("outcomes.filter(o => o !== 'whole').join()")).toString(), QString());
}

TEST_F(PageApiTest, AByteReplyAddressServesOnlyItsDocumentAndOnlyOnce) {
    auto* window = harness().open(QStringLiteral("main"), QUrl(trusted.url(QStringLiteral("/page.html"))));
    auto* stranger = harness().open(QStringLiteral("stranger"), QUrl(other.url(QStringLiteral("/page.html"))));
    ASSERT_NE(window, nullptr);
    ASSERT_NE(stranger, nullptr);
    // Hold the page's own fetch of the reply so that others try first.
    run_script(
        *window,
        QStringLiteral(
            "window.originalSend = XMLHttpRequest.prototype.send;"
            "XMLHttpRequest.prototype.send = function () { window.held = this; window.heldAddress = this.address; };"
            "const open = XMLHttpRequest.prototype.open;"
            "XMLHttpRequest.prototype.open = function (m, a) { this.address = a; return open.apply(this, arguments); };"
            "window.reply = __ZORVIK__.core.invoke('bytes', {size: 10}).then(b => window.got = b.length);"));
    ASSERT_TRUE(wait_until([&] { return run_script(*window, QStringLiteral("!!window.held")).toBool(); }));
    const QString address = run_script(*window, QStringLiteral("window.heldAddress")).toString();
    ASSERT_TRUE(address.startsWith(QStringLiteral("app://localhost/"))) << qPrintable(address);

    const QString fetch =
        QStringLiteral(
            "return await new Promise(resolve => { const r = new XMLHttpRequest(); r.open('GET', '%1');"
            "r.responseType = 'arraybuffer'; r.onload = () => resolve('loaded');"
            "r.onerror = () => resolve('refused'); r.send(); });")
            .arg(address);
    EXPECT_EQ(run_async(stranger, fetch), QStringLiteral(R"({"ok":true,"value":"refused"})"));

    run_script(*window, QStringLiteral("XMLHttpRequest.prototype.send = window.originalSend; window.held.send();"));
    EXPECT_TRUE(wait_until([&] { return run_script(*window, QStringLiteral("window.got")).toInt() == 10; }));
    EXPECT_EQ(run_async(window, fetch), QStringLiteral(R"({"ok":true,"value":"refused"})"));
}

TEST_F(PageApiTest, ATwentyFiveMebibyteReplyArrivesWhole) {
    auto* window = harness().open(QStringLiteral("main"), QUrl(trusted.url(QStringLiteral("/page.html"))));
    ASSERT_NE(window, nullptr);
    const QString answer =
        run_async(window,
                  QStringLiteral("const bytes = await __ZORVIK__.core.invoke('bytes', {size: 25 * 1024 * 1024});"
                                 "return [bytes.length, bytes[0], bytes[250], bytes[251], bytes[bytes.length - 1]];"),
                  60000);
    EXPECT_EQ(answer, QStringLiteral(R"({"ok":true,"value":[26214400,0,250,0,%1]})").arg((25 * 1024 * 1024 - 1) % 251));
}

}  // namespace
