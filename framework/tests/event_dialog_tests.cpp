// Events to pages and to the program, the dialog plug-in behind its seam, and
// the alert replacement.
#include "framework/core/file_dialogs.h"
#include "framework/core/local_origin.h"
#include "framework/tests/page_harness.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <deque>
#include <set>
#include <thread>

namespace {

using framework::MessageAnswer;
using framework::MessageChoice;
using framework::MessageDialogRequest;

// Answers dialogs the way the test says; a held dialog waits for release().
class ScriptedPresenter : public framework::DialogPresenter {
public:
    // Shared between the test and the presenter. The presenter is handed over to the app as a
    // unique_ptr, so this is how a test still sets the answers and reads the requests afterwards.
    struct State {
        std::vector<MessageDialogRequest> shown;
        // Used up from the front, one per dialog. When it is empty the dialog is answered with
        // Affirmative.
        std::deque<MessageChoice> choices;
        bool hold = false;
        std::vector<std::function<void()>> held;
    };
    explicit ScriptedPresenter(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void show_message(const MessageDialogRequest& request, std::function<void(MessageAnswer)> done) override {
        // Recorded before any answer is given, so a held dialog is counted here as well.
        state_->shown.push_back(request);
        MessageChoice choice = MessageChoice::Affirmative;
        if (!state_->choices.empty()) {
            choice = state_->choices.front();
            state_->choices.pop_front();
        }
        const auto& buttons = request.buttons;
        // The answer carries the text of the chosen button as this request words it: Negative with
        // a no button of 'Later' yields "Later".
        const QString label = choice == MessageChoice::Affirmative ? buttons.affirmative_text()
                              : choice == MessageChoice::Negative  ? buttons.negative_text()
                                                                   : buttons.cancel_text();
        // Captures copies only, never the request reference, so a held answer can still run after
        // this call has returned.
        auto answer = [done, choice, label] { done(MessageAnswer{choice, label}); };
        if (state_->hold) {
            state_->held.push_back(answer);
        } else {
            // Without hold the callback runs inside show_message, before the caller gets control
            // back.
            answer();
        }
    }

private:
    std::shared_ptr<State> state_;
};

class EventDialogTest : public testing::Test {
protected:
    // The harness is reached through a static getter and keeps its settings from test to test, so
    // refusals and checks left by an earlier test are cleared here. The presenter is replaced too,
    // because each test's fixture has its own dialogs state.
    void SetUp() override {
        harness().trusted_origin.clear();
        harness().refused_commands.clear();
        harness().clear_checks();
        harness().app().set_dialog_presenter(std::make_unique<ScriptedPresenter>(dialogs));
    }
    void TearDown() override { harness().close_all(); }
    static PageHarness& harness() { return PageHarness::get(); }
    static framework::EventHub& events() { return PageHarness::get().app().events(); }

    // Opens a window whose document collects 'ping' events in window.heard and keeps the unlisten
    // function in window.stop. Returns nullptr if the window does not open or the listen call does
    // not succeed, so callers must check the result.
    framework::WebWindow* open_listening(const QString& label) {
        auto* window = harness().open(label, framework::local_url(QStringLiteral("/index.html")));
        if (window == nullptr) return nullptr;
        // The script awaits listen, so the answer arrives only once the subscription is made and
        // an event emitted afterwards cannot come too early. The two values are put on window so
        // that later scripts can reach them.
        const QString answer =
            run_async(window, QStringLiteral("window.heard = [];"
                                             "window.stop = await __ZORVIK__.event.listen('ping', e => heard.push(e));"
                                             "return 'listening';"));
        return answer == QStringLiteral(R"({"ok":true,"value":"listening"})") ? window : nullptr;
    }
    // Gives the events as a JSON string of name and payload pairs in order of arrival, for example
    // [["ping",2]]. The id is left out so that the expected text stays fixed.
    static QString heard(framework::WebWindow* window) {
        return run_script(*window, QStringLiteral("JSON.stringify(heard.map(e => [e.event, e.payload]))")).toString();
    }

    std::shared_ptr<ScriptedPresenter::State> dialogs = std::make_shared<ScriptedPresenter::State>();
};

TEST_F(EventDialogTest, EventsReachTheListeningDocumentsOfTheirTarget) {
    auto* first = open_listening(QStringLiteral("first"));
    auto* second = open_listening(QStringLiteral("second"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    QStringList native;
    // Listens on the program's side under no window label, so it shows that an event aimed at one
    // window still reaches native listeners.
    const auto id = events().listen(QStringLiteral("ping"), [&native](const framework::Event& event) {
        native.append(QString::fromUtf8(event.payload_json));
    });

    // From these four calls the first window should hear two pings, the second only the payload 2,
    // and the native listener both. 'other' has no listener.
    events().emit_to(QStringLiteral("first"), QStringLiteral("ping"), R"({"to":"first"})");
    events().emit_all(QStringLiteral("ping"), "2");
    events().emit_all(QStringLiteral("other"), "3");
    events().emit_all(QStringLiteral("ping"), "not json");  // dropped
    ASSERT_TRUE(wait_until([&] { return heard(second) == QStringLiteral(R"([["ping",2]])"); }));
    EXPECT_EQ(heard(first), QStringLiteral(R"([["ping",{"to":"first"}],["ping",2]])"));
    // A third entry here would mean that the payload that is not JSON had reached native
    // listeners.
    EXPECT_EQ(native, QStringList({QStringLiteral(R"({"to":"first"})"), QStringLiteral("2")}));
    // A listener gets {event, id, payload}.
    EXPECT_EQ(run_script(*first, QStringLiteral("Object.keys(heard[0]).join()")).toString(),
              QStringLiteral("event,id,payload"));
    // The handler writes to a local of this test, so it is removed before that local goes away.
    events().unlisten(id);

    // After unlisten, and once the listen grant is withdrawn, nothing arrives.
    EXPECT_EQ(run_async(first, QStringLiteral("await stop(); return 'stopped';")),
              QStringLiteral(R"({"ok":true,"value":"stopped"})"));
    // The second window is still subscribed. Refusing the command now shows that the grant counts
    // at delivery too, not just when the page subscribed.
    harness().refused_commands = {QStringLiteral("plugin:event|listen")};
    events().emit_all(QStringLiteral("ping"), "4");
    // An event that must not arrive cannot be waited for, so the loop runs for a fixed span before
    // the lists are compared.
    pump(300);
    EXPECT_EQ(heard(first), QStringLiteral(R"([["ping",{"to":"first"}],["ping",2]])"));
    EXPECT_EQ(heard(second), QStringLiteral(R"([["ping",2]])"));
    harness().refused_commands.clear();
    // With the grant back, 5 arrives without a new listen call while 4 stays missing: the
    // subscription survived, and the refused event was dropped rather than kept for later.
    events().emit_all(QStringLiteral("ping"), "5");
    EXPECT_TRUE(wait_until([&] { return heard(second) == QStringLiteral(R"([["ping",2],["ping",5]])"); }));
}

TEST_F(EventDialogTest, AReplacedDocumentHearsNothingMeantForItsPredecessor) {
    // The new page counts at the transport, because it has no listener and would otherwise ignore
    // a stray event unseen. The message data is JSON whose first argument is itself JSON text,
    // hence two parses; a message without arguments falls back to '{}' and is not counted. The
    // original handler is still called so that the channel keeps working.
    harness().assets().add(QStringLiteral("/watch.html"), R"(<!doctype html><script>
    window.events = 0;
    const transport = qt.webChannelTransport;
    const original = transport.onmessage;
    transport.onmessage = function (message) {
      if (JSON.parse(JSON.parse(message.data).args?.[0] ?? '{}').t === 'e') window.events++;
      return original.apply(this, arguments);
    };
  </script>)");
    auto* window = open_listening(QStringLiteral("first"));
    ASSERT_NE(window, nullptr);
    window->navigate(framework::local_url(QStringLiteral("/watch.html")));
    // The type is "undefined" in the old document and "number" once the new page's script has run,
    // so the event is emitted only after the counter is in place.
    ASSERT_TRUE(
        wait_until([&] { return run_script(*window, QStringLiteral("typeof window.events")).toString() == "number"; }));
    events().emit_all(QStringLiteral("ping"), "1");
    pump(300);
    EXPECT_EQ(run_script(*window, QStringLiteral("window.events")).toInt(), 0);
}

TEST_F(EventDialogTest, DialogsAnswerThroughTheSeam) {
    auto* window = harness().open(QStringLiteral("main"), framework::local_url(QStringLiteral("/index.html")));
    ASSERT_NE(window, nullptr);
    struct Case {
        const char* call;
        MessageChoice choice;
        const char* expected;
    };
    // The order matters: the checks after the loop index the recorded requests by position in this
    // table. ask and confirm turn the choice into true or false, with Cancel giving false, while
    // message and the raw command return the label of the button.
    const Case cases[] = {
        {"return await __ZORVIK__.dialog.ask('Go on?', {title: 'Question'});", MessageChoice::Affirmative,
         R"({"ok":true,"value":true})"},
        {"return await __ZORVIK__.dialog.ask('Go on?');", MessageChoice::Negative, R"({"ok":true,"value":false})"},
        {"return await __ZORVIK__.dialog.confirm('Sure?');", MessageChoice::Affirmative, R"({"ok":true,"value":true})"},
        {"return await __ZORVIK__.dialog.confirm('Sure?', {okLabel: 'Delete', cancelLabel: 'Keep'});",
         MessageChoice::Cancel, R"({"ok":true,"value":false})"},
        {"return await __ZORVIK__.dialog.message('Done.', {kind: 'warning'});", MessageChoice::Affirmative,
         R"({"ok":true,"value":"Ok"})"},
        {"return await __ZORVIK__.core.invoke('plugin:dialog|message',"
         " {message: 'Pick', buttons: {ok: 'Now', no: 'Later', cancel: 'Never'}});",
         MessageChoice::Negative, R"({"ok":true,"value":"Later"})"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.call);
        // Replaces the whole queue, so an answer that was not used cannot slip into the next case.
        dialogs->choices = {test.choice};
        EXPECT_EQ(run_async(window, QString::fromUtf8(test.call)), QString::fromUtf8(test.expected));
    }
    // One dialog for each call. This must hold before the entries below are indexed.
    ASSERT_EQ(dialogs->shown.size(), std::size(cases));
    EXPECT_EQ(dialogs->shown[0].title, QStringLiteral("Question"));
    EXPECT_EQ(dialogs->shown[0].message, QStringLiteral("Go on?"));
    EXPECT_EQ(dialogs->shown[0].parent_window_label, QStringLiteral("main"));
    // The second call names no buttons, so this is the set that ask uses by default.
    EXPECT_EQ(dialogs->shown[1].buttons.set, framework::MessageButtons::Set::YesNo);
    EXPECT_EQ(dialogs->shown[3].buttons.affirmative_text(), QStringLiteral("Delete"));
    EXPECT_EQ(dialogs->shown[3].buttons.cancel_text(), QStringLiteral("Keep"));
    EXPECT_EQ(dialogs->shown[4].kind, framework::MessageKind::Warning);
    EXPECT_EQ(dialogs->shown[5].buttons.set, framework::MessageButtons::Set::YesNoCancel);

    // A refused message command never reaches the seam.
    harness().refused_commands = {QStringLiteral("plugin:dialog|message")};
    // ask goes through the message command, which is why the error the page receives names that
    // command.
    EXPECT_EQ(run_async(window, QStringLiteral("return await __ZORVIK__.dialog.ask('Again?');")),
              QStringLiteral(R"({"ok":false,"error":"Command plugin:dialog|message not allowed by ACL"})"));
    EXPECT_EQ(dialogs->shown.size(), std::size(cases));
}

TEST_F(EventDialogTest, AlertShowsTheMessageDialogWithoutWaiting) {
    auto* window = harness().open(QStringLiteral("main"), framework::local_url(QStringLiteral("/index.html")));
    ASSERT_NE(window, nullptr);
    // Nobody answers the dialog until the end of the test, so the script can only get to
    // 'returned' if alert does not wait for an answer.
    dialogs->hold = true;
    EXPECT_EQ(run_script(*window, QStringLiteral("alert('Saved.'); 'returned'")).toString(),
              QStringLiteral("returned"));
    ASSERT_TRUE(wait_until([&] { return dialogs->shown.size() == 1; }));
    EXPECT_EQ(dialogs->shown[0].message, QStringLiteral("Saved."));
    EXPECT_EQ(dialogs->shown[0].buttons.set, framework::MessageButtons::Set::Ok);
    // Completes the held call, so the page's request is not left open.
    for (auto& answer : dialogs->held) answer();
    // confirm stays the engine's own, synchronous dialog.
    EXPECT_EQ(run_script(*window, QStringLiteral("String(window.confirm).includes('[native code]')")).toBool(), true);
}

// Answers file dialogs later, when the test says, with the location it gives.
class HeldFilePresenter : public framework::FileDialogPresenter {
public:
    // Saves and folders are kept apart, but their callbacks share one list in order of arrival, so
    // saves[1] need not belong to waiting[1].
    struct State {
        std::vector<framework::SaveFileRequest> saves;
        std::vector<framework::FolderRequest> folders;
        std::vector<std::function<void(framework::FileDialogAnswer)>> waiting;
    };
    explicit HeldFilePresenter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void ask_save_file(const framework::SaveFileRequest& request,
                       std::function<void(framework::FileDialogAnswer)> done) override {
        state_->saves.push_back(request);
        state_->waiting.push_back(std::move(done));
    }
    void ask_folder(const framework::FolderRequest& request,
                    std::function<void(framework::FileDialogAnswer)> done) override {
        state_->folders.push_back(request);
        state_->waiting.push_back(std::move(done));
    }

private:
    std::shared_ptr<State> state_;
};

TEST_F(EventDialogTest, FileDialogsAnswerOnTheMainThreadWithoutHoldingTheCaller) {
    auto state = std::make_shared<HeldFilePresenter::State>();
    harness().app().set_file_dialog_presenter(std::make_unique<HeldFilePresenter>(state));
    struct Answer {
        bool arrived = false;
        bool on_main_thread = false;
        std::optional<QString> path;
    };
    // Four dialogs asked from other threads at once: each caller returns at
    // once, and every dialog is open together.
    std::vector<Answer> answers(4);
    std::vector<std::thread> callers;
    for (std::size_t index = 0; index < answers.size(); ++index) {
        callers.emplace_back([&, index] {
            // The callback runs long after the caller's thread has ended, so it takes the index by
            // value. The vector has its full size from the start, and each callback writes only
            // its own element.
            auto done = [&answers, index](std::optional<QString> path) {
                answers[index] = {true, QThread::currentThread() == QCoreApplication::instance()->thread(), path};
            };
            // Indexes 0 and 2 ask for a file to save, 1 and 3 for a folder, which gives the two of
            // each checked below.
            if (index % 2 == 0) {
                harness().app().ask_save_file({QStringLiteral("Save download"), QStringLiteral("/start"),
                                               QStringLiteral("a.pdf"), QStringLiteral("main")},
                                              done);
            } else {
                harness().app().ask_folder({QStringLiteral("Choose"), QStringLiteral("/start"), QString()}, done);
            }
        });
    }
    // The main thread processes no events while it joins, so a call that waited for the main
    // thread or for an answer would hang here.
    for (auto& caller : callers) caller.join();
    ASSERT_TRUE(wait_until([&] { return state->waiting.size() == 4; }));
    EXPECT_EQ(state->saves.size(), 2u);
    EXPECT_EQ(state->saves[0].proposed_name, QStringLiteral("a.pdf"));
    EXPECT_EQ(state->saves[0].parent_window_label, QStringLiteral("main"));
    EXPECT_EQ(state->folders.size(), 2u);
    // All four dialogs are open and none has been answered, so no callback may have run yet.
    for (const Answer& answer : answers) EXPECT_FALSE(answer.arrived);

    // The answers: a local file, a cancel, a location that is no local file
    // (counts as a cancel), and a local folder.
    const framework::FileDialogAnswer given[] = {QUrl::fromLocalFile(QStringLiteral("/home/a b/x.pdf")), std::nullopt,
                                                 QUrl(QStringLiteral("sftp://host/x.pdf")),
                                                 QUrl::fromLocalFile(QStringLiteral("/home/a b"))};
    // Answered from another thread, as a portal might.
    std::thread answering([&] {
        for (std::size_t index = 0; index < std::size(given); ++index) state->waiting[index](given[index]);
    });
    // The main thread is blocked here as well, so giving an answer must not wait for it. The
    // callbacks arrive once wait_until lets the loop run.
    answering.join();
    ASSERT_TRUE(wait_until([&] {
        return std::all_of(answers.begin(), answers.end(), [](const Answer& answer) { return answer.arrived; });
    }));
    std::vector<std::optional<QString>> paths;
    for (const Answer& answer : answers) {
        EXPECT_TRUE(answer.on_main_thread);
        paths.push_back(answer.path);
    }
    // The callers were served in the order they asked, which threads decide;
    // compare the answers as a set.
    std::multiset<QString> expected{QStringLiteral("/home/a b/x.pdf"), QStringLiteral("/home/a b")};
    std::multiset<QString> got;
    // Two are expected: the explicit cancel and the sftp location, which both reach the caller as
    // an empty path.
    int cancelled = 0;
    for (const auto& path : paths) {
        if (path)
            got.insert(*path);
        else
            ++cancelled;
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(cancelled, 2);
    // SetUp replaces only the message presenter, so the file presenter has to be put back here for
    // the tests that follow.
    harness().app().set_file_dialog_presenter(framework::make_native_file_dialog_presenter());
}

TEST_F(EventDialogTest, ASaveDialogAnsweredTwiceWhileItClosesAnswersOnce) {
    // A fresh, empty folder, so report.pdf does not exist yet and no question about overwriting
    // can get in the way of accepting.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Used directly rather than through the app, so the test sees every answer the presenter
    // gives, as a URL.
    const auto presenter = framework::make_native_file_dialog_presenter();
    std::vector<framework::FileDialogAnswer> answers;
    presenter->ask_save_file({QStringLiteral("Save download"), folder.path(), QStringLiteral("report.pdf"), QString()},
                             [&answers](framework::FileDialogAnswer answer) { answers.push_back(answer); });
    QFileDialog* dialog = nullptr;
    // The presenter does not hand out its dialog, so it is looked for among the visible top-level
    // widgets until it appears.
    ASSERT_TRUE(wait_until([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<QFileDialog*>(widget); found != nullptr && found->isVisible())
                dialog = found;
        }
        return dialog != nullptr;
    }));
    // The person presses Return, and again before the dialog has gone: each
    // press accepts the dialog.
    static_cast<QDialog*>(dialog)->accept();
    static_cast<QDialog*>(dialog)->accept();
    // Gives a second answer that was merely queued the time to show up before the count is
    // checked.
    pump(200);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers.front().has_value());
    // The proposed name joined to the starting folder, since nothing was typed into the dialog.
    EXPECT_EQ(answers.front()->toLocalFile(), folder.filePath(QStringLiteral("report.pdf")));
}

}  // namespace
