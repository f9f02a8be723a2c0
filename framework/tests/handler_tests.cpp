// The window's handlers: navigations, new-window requests, downloads and page
// loads reach the application, which decides.
#include "framework/core/local_origin.h"
#include "framework/tests/page_harness.h"
#include "testing/loopback_server.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(WindowHandlers, NavigationsNewWindowsDownloadsAndLoadsReachTheApplication) {
    PageHarness& harness = PageHarness::get();
    LoopbackServer server(LoopbackServer::Transport::Plain);
    server.set_page("/start.html", "<!doctype html><p>start</p>");
    server.set_page("/allowed.html", "<!doctype html><p>allowed</p>");
    server.set_page("/blocked.html", "<!doctype html><p>blocked</p>");
    // The answer is written out as raw HTTP because the attachment header is what turns the
    // navigation into a download. Content-Length must match the body: "file contents" is 13 bytes.
    server.set_handler("/file.bin", [](const LoopbackServer::Request&) -> QByteArray {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
               "Content-Disposition: attachment; filename=\"file.bin\"\r\n"
               "Cache-Control: no-store\r\nContent-Length: 13\r\nConnection: close\r\n\r\nfile contents";
    });
    QTemporaryDir downloads;

    QStringList navigations;
    QStringList new_windows;
    QStringList loads;
    QStringList download_events;
    quint32 started_id = 0;
    framework::WindowOptions options;
    options.label = QStringLiteral("main");
    options.url = QUrl(server.url(QStringLiteral("/start.html")));
    // The request is noted before it is judged, so a refused navigation still adds an entry.
    // Returning false refuses it, here for a path that contains "blocked".
    options.handlers.navigation = [&](framework::WebWindow& window, const framework::NavigationRequest& request) {
        navigations.append(window.label() + QLatin1Char(' ') + request.url.path());
        return !request.url.path().contains(QLatin1String("blocked"));
    };
    options.handlers.new_window = [&](framework::WebWindow&, const QUrl& url) { new_windows.append(url.path()); };
    options.handlers.page_load = [&](framework::WebWindow&, const QUrl& url, framework::PageLoadEvent event) {
        loads.append(
            (event == framework::PageLoadEvent::Started ? QStringLiteral("started ") : QStringLiteral("finished ")) +
            url.path());
    };
    // Runs once when the download starts and again when it ends. The first call keeps the id, so
    // the second can show that both stages belong to the same download.
    options.handlers.download = [&](framework::WebWindow* window, framework::DownloadEvent& event) {
        if (event.stage == framework::DownloadEvent::Stage::Started) {
            download_events.append(QStringLiteral("started %1 %2").arg(event.url.path(), event.suggested_file_name));
            started_id = event.id;
            // The chosen name differs from the suggested file.bin, so finding saved.bin later
            // proves that the handler's path was used.
            event.path = downloads.filePath(QStringLiteral("saved.bin"));
        } else {
            // The window comes as a pointer and is checked for null before its label is read.
            download_events.append(
                QStringLiteral("finished %1 %2 %3 %4")
                    .arg(event.path, event.succeeded ? QStringLiteral("ok") : QStringLiteral("failed"),
                         window ? window->label() : QStringLiteral("gone"),
                         event.id == started_id ? QStringLiteral("same id") : QStringLiteral("other id")));
        }
        return true;
    };
    auto* window = harness.open(options);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(navigations, QStringList{QStringLiteral("main /start.html")});
    EXPECT_EQ(loads, (QStringList{QStringLiteral("started /start.html"), QStringLiteral("finished /start.html")}));

    run_script(*window, QStringLiteral("location.href = '/blocked.html'"));
    // The second entry is the blocked request; the first came from opening the start page.
    ASSERT_TRUE(wait_until([&] { return navigations.size() == 2; }));
    // The handler hears the request before any commit, so the loop runs on for a while: a
    // navigation that went ahead in spite of the refusal would have time to show in the committed
    // address.
    pump(300);
    EXPECT_EQ(window->committed_url().path(), QStringLiteral("/start.html"));

    // The trailing string makes the script's result plain text instead of whatever window.open
    // returned.
    run_script(*window, QStringLiteral("window.open('/allowed.html'); 'opened'"));
    ASSERT_TRUE(wait_until([&] { return new_windows.size() == 1; }));
    EXPECT_EQ(new_windows.first(), QStringLiteral("/allowed.html"));
    EXPECT_EQ(harness.app().windows().size(), 1);

    run_script(*window, QStringLiteral("location.href = '/file.bin'"));
    // The second event is the finished stage, so the file is read only after the download has
    // ended.
    ASSERT_TRUE(wait_until([&] { return download_events.size() == 2; }));
    EXPECT_EQ(download_events,
              (QStringList{QStringLiteral("started /file.bin file.bin"),
                           QStringLiteral("finished %1 ok main same id").arg(downloads.filePath("saved.bin"))}));
    QFile saved(downloads.filePath(QStringLiteral("saved.bin")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("file contents"));
    // A navigation that became a download leaves the page working.
    harness.trusted_origin = server.origin();
    EXPECT_EQ(run_async(window, QStringLiteral("return await __ZORVIK__.core.invoke('echo', {n: 1});")),
              QStringLiteral(R"({"ok":true,"value":{"n":1}})"));

    run_script(*window, QStringLiteral("location.href = '/allowed.html'"));
    ASSERT_TRUE(wait_until([&] { return window->committed_url().path() == QStringLiteral("/allowed.html"); }));
    // The handlers hold references to the lists and the folder above, so the window is closed
    // while those still exist.
    harness.close_all();
}

// No window opens from a page's request, so the page is told so, as by a
// popup blocker: window.open answers null for a new window, from the page and
// from its frames, while the handler still hears every request. A call that
// names the page itself or one of its frames answers that window.
TEST(WindowHandlers, APageSeesARequestedWindowAsRefused) {
    PageHarness& harness = PageHarness::get();
    LoopbackServer server(LoopbackServer::Transport::Plain);
    server.set_page("/start.html", "<!doctype html><iframe name=inner src=/frame.html></iframe>");
    server.set_page("/frame.html", "<!doctype html><p>frame</p>");
    server.set_page("/other.html", "<!doctype html><p>other</p>");

    QStringList new_windows;
    framework::WindowOptions options;
    options.label = QStringLiteral("main");
    options.url = QUrl(server.url(QStringLiteral("/start.html")));
    options.handlers.new_window = [&](framework::WebWindow&, const QUrl& url) { new_windows.append(url.path()); };
    auto* window = harness.open(options);
    ASSERT_NE(window, nullptr);
    // Some cases below call through frames[0], so the frame's page must have been requested first.
    ASSERT_TRUE(wait_until([&] { return server.count(QStringLiteral("/frame.html")) == 1; }));

    // The first four calls ask for a new window; the last three name the page or its frame, which
    // exist already.
    const struct {
        const char* call;
        const char* answer;
    } cases[] = {
        {"window.open('/other.html')", "null"},           {"window.open('/other.html', 'named', 'popup')", "null"},
        {"window.open('/other.html', '_blank')", "null"}, {"frames[0].open('/other.html')", "null"},
        {"window.open('', '_self')", "the page"},         {"window.open('/other.html', 'inner')", "its frame"},
        {"frames[0].open('', '_top')", "the page"},
    };
    for (const auto& c : cases) {
        // A window object can't be compared outside the page, so the script turns it into a word.
        // Null is tested first, because reading closed from it would throw. For window.open('',
        // '_self') the result equals window, which gives "the page".
        const QString seen = QStringLiteral(
                                 "(opened => opened === null ? 'null' : opened === window ? 'the page'"
                                 " : opened === frames[0] ? 'its frame' : opened.closed ? 'closed' : 'open')(%1)")
                                 .arg(QLatin1String(c.call));
        EXPECT_EQ(evaluate(*window, seen), QJsonValue(QLatin1String(c.answer))) << c.call;
    }
    // Four of the seven calls ask for a new window, and only those reach the handler.
    ASSERT_TRUE(wait_until([&] { return new_windows.size() == 4; })) << new_windows.join(", ").toStdString();
    EXPECT_EQ(harness.app().windows().size(), 1);
    harness.close_all();
}

}  // namespace
