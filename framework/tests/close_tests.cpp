// Closing a window whose page may object: the page's beforeunload handlers
// run first, the engine's question appears when one objects, and the person's
// answer decides. Quitting asks each such window in turn.
#include "framework/tests/page_harness.h"
#include "testing/loopback_server.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <optional>

namespace {

// A draft that the page does not want to lose: once something is typed in
// it, the page objects to being left.
const QByteArray draft_page = R"HTML(<!doctype html><title>Draft</title>
<textarea id=draft style="position:fixed;left:0;top:0;width:400px;height:200px"></textarea>
<script>
addEventListener("beforeunload", event => {
  if (draft.value) { event.preventDefault(); event.returnValue = ""; }
});
</script>)HTML";

// A page that never answers once it is asked to go.
const QByteArray hung_page = R"HTML(<!doctype html><title>Hung</title>
<script>addEventListener("beforeunload", () => { for (;;) {} });</script>)HTML";

class ClosingWindow : public ::testing::Test {
protected:
    void SetUp() override {
        server_.set_page("/draft.html", draft_page);
        server_.set_page("/hung.html", hung_page);
    }
    void TearDown() override { PageHarness::get().close_all(); }

    framework::WebWindow* open(const QString& label, const char* path) {
        framework::WindowOptions options;
        options.label = label;
        options.title = "Closing " + label;
        options.url = QUrl(server_.url(QString::fromLatin1(path)));
        options.closing_asks = framework::ClosingAsks::Page;
        return PageHarness::get().open(options);
    }

    static std::optional<framework::CloseAnswer> ask(framework::WebWindow& window) {
        std::optional<framework::CloseAnswer> answer;
        window.ask_page_to_close([&answer](framework::CloseAnswer given) { answer = given; });
        wait_until([&] { return answer.has_value(); });
        return answer;
    }

    LoopbackServer server_{LoopbackServer::Transport::Plain};
};

TEST_F(ClosingWindow, APageWithoutUnsentTextClosesAtOnce) {
    QuestionAnswerer person(QMessageBox::Cancel);
    QPointer<framework::WebWindow> window = open("plain", "/draft.html");
    ASSERT_NE(window, nullptr);
    window->close();
    EXPECT_TRUE(window);  // its page is asked first
    ASSERT_TRUE(wait_until([&] { return window.isNull(); }, 10000));
    EXPECT_TRUE(person.questions.isEmpty());
}

TEST_F(ClosingWindow, ThePersonDecidesWhenThePageObjects) {
    QuestionAnswerer person(QMessageBox::Cancel);
    QPointer<framework::WebWindow> window = open("draft", "/draft.html");
    ASSERT_NE(window, nullptr);
    const QString typed = type_draft(*window);
    ASSERT_FALSE(typed.isEmpty());

    // Cancel: the window and its page stay as they were.
    window->close();
    ASSERT_TRUE(wait_until([&] { return person.questions.size() == 1; }));
    EXPECT_EQ(person.questions.first(),
              "Are you sure you want to leave this page? Changes that you made may not be saved.");
    pump(300);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(evaluate(*window, "draft.value"), QJsonValue(typed));
    EXPECT_EQ(ask(*window), framework::CloseAnswer::Keep);
    ASSERT_EQ(person.questions.size(), 2);

    // OK: the window goes.
    person.answer_with(QMessageBox::Ok);
    window->close();
    ASSERT_TRUE(wait_until([&] { return window.isNull(); }));
    EXPECT_EQ(person.questions.size(), 3);
}

TEST_F(ClosingWindow, AHungPageDoesNotKeepItsWindow) {
    const struct {
        const char* hung;
        const char* path;
        const char* script;
    } cases[] = {
        {"in its beforeunload handler", "/hung.html", "0"},
        {"in a script it runs", "/draft.html", "setTimeout(() => { for (;;) {} }, 100), 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hung);
        framework::WebWindow* window = open(QString::fromLatin1(c.path).mid(1), c.path);
        ASSERT_NE(window, nullptr);
        evaluate(*window, QString::fromLatin1(c.script));
        pump(300);
        QElapsedTimer waited;
        waited.start();
        EXPECT_EQ(ask(*window), framework::CloseAnswer::Close);
        EXPECT_LT(waited.elapsed(), framework::page_close_answer_time.count() + 5000);
        // Once it agreed, the page is not asked again.
        EXPECT_EQ(ask(*window), framework::CloseAnswer::Close);
    }
}

TEST_F(ClosingWindow, AQuitAsksEachWindowInTurn) {
    PageHarness& harness = PageHarness::get();
    QuestionAnswerer person(QMessageBox::Ok);
    framework::WebWindow* first = open("first", "/draft.html");
    framework::WebWindow* second = open("second", "/draft.html");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Windows that do not ask are not asked.
    framework::WindowOptions others;
    others.label = "other";
    others.title = "Closing other";
    others.url = QUrl(server_.url("/draft.html"));
    framework::WebWindow* other = harness.open(others);
    ASSERT_NE(other, nullptr);
    for (framework::WebWindow* window : {first, second, other}) ASSERT_FALSE(type_draft(*window).isEmpty());

    // The person leaves the first page and stays on the second: the first
    // window goes, and the quit does not happen.
    person.answer_in_turn({QMessageBox::Ok, QMessageBox::Cancel});
    std::optional<framework::CloseAnswer> answer;
    harness.app().ask_windows_before_quit([&](framework::CloseAnswer given) { answer = given; });
    ASSERT_TRUE(wait_until([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, framework::CloseAnswer::Keep);
    EXPECT_EQ(person.questions.size(), 2);
    ASSERT_TRUE(wait_until([&] { return harness.app().windows().size() == 2; }));
    EXPECT_EQ(harness.app().window("first"), nullptr);
    EXPECT_FALSE(evaluate(*second, "draft.value").toString().isEmpty());

    // Leaving it too: every window stays for the quit.
    person.answer_with(QMessageBox::Ok);
    answer.reset();
    harness.app().ask_windows_before_quit([&](framework::CloseAnswer given) { answer = given; });
    ASSERT_TRUE(wait_until([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, framework::CloseAnswer::Close);
    EXPECT_EQ(person.questions.size(), 3);
    pump(300);
    EXPECT_EQ(harness.app().windows().size(), 2);
}

// A window built while the others are asked (a launch handed over
// meanwhile) is asked too before the quit goes on: its page has agreed, so a
// later request hears Close at once.
TEST_F(ClosingWindow, AWindowBuiltWhileAQuitAsksIsAskedToo) {
    PageHarness& harness = PageHarness::get();
    framework::WebWindow* first = open("asked-first", "/draft.html");
    ASSERT_NE(first, nullptr);
    ASSERT_FALSE(type_draft(*first).isEmpty());

    // The person takes a while over the first page's question: meanwhile a
    // window is built; then they leave the page.
    framework::WebWindow* late = nullptr;
    QTimer person;
    person.setInterval(50);
    QObject::connect(&person, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box == nullptr || !box->isVisible()) continue;
            if (late == nullptr) {
                framework::WindowOptions options;
                options.label = "built-late";
                options.title = "Closing built-late";
                options.url = QUrl(server_.url("/draft.html"));
                options.closing_asks = framework::ClosingAsks::Page;
                late = *harness.app().build_window(options);
            }
            box->button(QMessageBox::Ok)->click();
        }
    });
    person.start();
    std::optional<framework::CloseAnswer> answer;
    harness.app().ask_windows_before_quit([&](framework::CloseAnswer given) { answer = given; });
    ASSERT_TRUE(wait_until([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, framework::CloseAnswer::Close);
    ASSERT_NE(late, nullptr);
    bool agreed_before = false;
    late->ask_page_to_close(
        [&](framework::CloseAnswer given) { agreed_before = given == framework::CloseAnswer::Close; });
    EXPECT_TRUE(agreed_before);
}

}  // namespace
