// Scripts run in a real web page from a test: a wait for an answer that the
// engine will never give ends.

#include "testing/loopback_server.h"
#include "testing/page_scripts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

namespace {

// The engine drops the answer of a script whose document a navigation to
// another site replaces before the script has answered. A script that never
// ends stands for one that answers a moment too late.
TEST(RunningAScript, StopsWaitingWhenANavigationReplacedItsDocument) {
    LoopbackServer first_site(LoopbackServer::Transport::Plain);
    LoopbackServer second_site(LoopbackServer::Transport::Plain, 0, LoopbackServer::Loopback::Ipv6);
    first_site.set_page("/", "<!doctype html><title>First</title>First");
    second_site.set_page("/", "<!doctype html><title>Second</title>Second");
    QWebEngineProfile profile;
    QWebEnginePage page(&profile);
    page.load(QUrl(first_site.url("/")));
    ASSERT_TRUE(wait_until([&] { return evaluate(page, "document.title") == QJsonValue("First"); }));

    QTimer::singleShot(500, &page, [&] { page.load(QUrl(second_site.url("/"))); });
    QElapsedTimer waited;
    waited.start();
    const QVariant answer = run_script(page, "for (;;) {}", 120000);
    EXPECT_LT(waited.elapsed(), 30000);
    EXPECT_FALSE(answer.isValid());
    EXPECT_TRUE(wait_until([&] { return evaluate(page, "document.title") == QJsonValue("Second"); }));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
