// The update thread of the program on the framework's application: an
// installed update is prompted once through the dialog facility, and only
// "Restart now" ends the event loop for a restart. The prompt as a real
// message box.

#include "update/restart_prompt.h"
#include "update/update_service.h"

#include "framework/core/application.h"
#include "testing/waiting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace update {
namespace {

using namespace std::chrono_literals;

// Set by main before the tests run and shared by them, so what one test installs on the
// application, such as a presenter, is still there for the next.
framework::Application* app = nullptr;

// Shows nothing: records each dialog and answers it as the test says.
class AnsweringPresenter final : public framework::DialogPresenter {
public:
    // Shared between the presenter, which is moved away into the service, and the test, which
    // still sets the answer and reads the dialogs.
    struct State {
        std::vector<framework::MessageDialogRequest> shown;
        framework::MessageAnswer answer;
        // Invalid until the first dialog is shown; the watch timer tells by that whether a prompt
        // has come at all.
        QElapsedTimer answered;
    };
    explicit AnsweringPresenter(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void show_message(const framework::MessageDialogRequest& request,
                      std::function<void(framework::MessageAnswer)> done) override {
        state_->shown.push_back(request);
        // Started before the answer is given, because `done` runs within this call and its effects
        // may follow at once.
        state_->answered.start();
        done(state_->answer);
    }

private:
    std::shared_ptr<State> state_;
};

// Each case gets its own service, request and dialog record, runs the event loop to its end and
// joins the update thread before anything is checked. What tells the cases apart afterwards is who
// ended the loop: the answer or the watch timer.
TEST(UpdatePromptInTheProgram, AnInstalledUpdateIsPromptedOnceAndOnlyRestartNowRestarts) {
    using framework::MessageChoice;
    const std::filesystem::path program = "/opt/Zorvik_Mail.AppImage";
    const struct {
        const char* situation;
        framework::MessageAnswer answer;
        bool restarts;
    } cases[] = {
        {"Later", {MessageChoice::Cancel, "Later"}, false},
        {"closed without choosing", {MessageChoice::Cancel, ""}, false},
        {"Restart now", {MessageChoice::Affirmative, "Restart now"}, true},
    };
    for (const auto& c : cases) {
        auto dialogs = std::make_shared<AnsweringPresenter::State>();
        dialogs->answer = c.answer;
        // The service gets a share of this, so the test can still read the request after the
        // service is gone.
        auto restart = std::make_shared<RestartRequest>();
        std::atomic<int> steps = 0;
        UpdateSeams seams;
        seams.step = [&] {
            ++steps;
            return StepOutcome(Installed{"2.0.1", program});
        };
        // No delay before the first step, and none between steps either: if the loop went on after
        // the installed update, a second step would follow at once and break the count of one
        // below.
        seams.timings = {0s, 0s};
        seams.presenter = std::make_unique<AnsweringPresenter>(dialogs);

        bool ended_by_the_test = false;
        {
            // The failed settings are never used, since the step seam takes the place of the task
            // that would read them.
            UpdateService service(*app, Failure{"not used"}, restart, std::move(seams));
            std::thread update_thread;
            // Ends the loop a while after the answer, unless the answer did.
            QTimer watch;
            QElapsedTimer running;
            running.start();
            QObject::connect(&watch, &QTimer::timeout, [&] {
                // The 500 ms after an answer leave "Restart now" time to end the loop by itself,
                // so that the timer steps in only for the other answers. The 60 seconds bound a
                // run in which no prompt comes.
                if ((dialogs->answered.isValid() && dialogs->answered.elapsed() > 500) || running.elapsed() > 60000) {
                    ended_by_the_test = true;
                    // The test ends the loop, outside the quit door: a quit
                    // event would end the session through it for good.
                    QCoreApplication::exit(0);
                }
            });
            watch.start(20);
            app->run([&] { update_thread = std::thread(service.thread_body()); });
            // The thread must be joined before its object goes, or std::terminate is called; the
            // join also makes the plain reads of the results below free of races.
            update_thread.join();
        }

        ASSERT_EQ(dialogs->shown.size(), 1u) << c.situation;
        const framework::MessageDialogRequest& shown = dialogs->shown.front();
        EXPECT_EQ(shown.title, "Update ready");
        EXPECT_EQ(shown.message,
                  "Zorvik Mail 2.0.1 is ready. Restart now to use it, or it starts next time you open Zorvik Mail.");
        EXPECT_EQ(shown.buttons.affirmative_text(), "Restart now");
        EXPECT_EQ(shown.buttons.cancel_text(), "Later");
        EXPECT_TRUE(shown.parent_window_label.isEmpty());
        EXPECT_EQ(shown.text_format, framework::MessageTextFormat::Plain);
        EXPECT_EQ(steps, 1) << c.situation;
        // Only the confirming case leaves the program's path in the request; the other two leave
        // it empty.
        EXPECT_EQ(restart->requested(), c.restarts ? std::optional(program) : std::nullopt) << c.situation;
        EXPECT_EQ(ended_by_the_test, !c.restarts) << c.situation;
    }
}

// The update thread waits hours between its steps; the end of the event loop
// ends it at once.
TEST(UpdatePromptInTheProgram, TheUpdateThreadEndsWithTheEventLoop) {
    // Atomic because the timer reads it on the main thread while the update thread counts.
    std::atomic<int> steps = 0;
    UpdateSeams seams;
    seams.step = [&] {
        ++steps;
        return StepOutcome(std::nullopt);
    };
    // With six hours (21600 s) between steps, the join below can finish in time only if the sleep
    // is cut short.
    seams.timings = {0s, 21600s};
    UpdateService service(*app, Failure{"not used"}, std::make_shared<RestartRequest>(), std::move(seams));
    std::thread update_thread;
    // Quits once the first step is over and the thread sleeps.
    QTimer watch;
    QElapsedTimer running;
    running.start();
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The count goes up inside the step, so the thread may be just short of its sleep here.
        // That does no harm: a sleep begun after the stop returns at once too.
        if (steps == 1 || running.elapsed() > 60000) QCoreApplication::exit(0);
    });
    watch.start(100);
    app->run([&] { update_thread = std::thread(service.thread_body()); });
    // Taken after the loop has returned, so the limit measures only how long the thread takes to
    // end.
    const auto ended = std::chrono::steady_clock::now();
    update_thread.join();
    EXPECT_LT(std::chrono::steady_clock::now() - ended, 10s);
    EXPECT_EQ(steps, 1);
}

// The real message box shows the version text as plain text, with the two
// buttons; "Later" is not a confirmation.
TEST(UpdatePromptInTheProgram, TheMessageBoxShowsPlainText) {
    // Replaces the answering presenter of an earlier test, so that real boxes are made.
    app->set_dialog_presenter(framework::make_native_dialog_presenter());
    std::optional<framework::MessageAnswer> answer;
    framework::MessageDialogRequest request = update_ready_request("2.0.1");
    app->show_message(request, [&](const framework::MessageAnswer& given) { answer = given; });
    // Read as rich text this would show a bold version and a bare ampersand; as plain text every
    // character must come back unchanged.
    request.message = "<b>2.0.1</b> &amp; more";
    app->show_message(request, [](const framework::MessageAnswer&) {});

    std::vector<QMessageBox*> boxes;
    ASSERT_TRUE(wait_until(
        [&] {
            // Each poll starts from an empty list, otherwise a box seen twice would count as two.
            boxes.clear();
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) boxes.push_back(box);
            }
            return boxes.size() == 2;
        },
        30000));
    // Descending by text: "Z" sorts above "<", so the real prompt comes first and the markup
    // message second, whatever order the widgets were listed in.
    std::sort(boxes.begin(), boxes.end(), [](QMessageBox* a, QMessageBox* b) { return a->text() > b->text(); });
    for (QMessageBox* box : boxes) {
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->windowTitle(), "Update ready");
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        QStringList labels;
        for (QAbstractButton* button : box->buttons()) labels << button->text();
        // The order of the buttons depends on the platform's style, so the labels are compared
        // sorted.
        labels.sort();
        EXPECT_EQ(labels, (QStringList{"Later", "Restart now"}));
    }
    EXPECT_EQ(boxes[1]->text(), "<b>2.0.1</b> &amp; more");
    QMessageBox* prompt = boxes[0];
    EXPECT_EQ(prompt->text(), update_ready_request("2.0.1").message);
    if (const QByteArray folder = qgetenv("ZORVIK_SCREENSHOT_FOLDER"); !folder.isEmpty()) {
        prompt->grab().save(QString::fromLocal8Bit(folder) + "/update-ready.png");
    }
    for (QAbstractButton* button : prompt->buttons()) {
        if (button->text() == "Later") button->click();
    }
    // Closes the second box without a button; its answer is ignored.
    boxes[1]->reject();
    // Also keeps the callback from outliving `answer`, which it holds by reference.
    ASSERT_TRUE(wait_until([&] { return answer.has_value(); }, 30000));
    EXPECT_EQ(answer->label, "Later");
    EXPECT_FALSE(restart_confirmed(*answer));
}

}  // namespace
}  // namespace update

int main(int argc, char** argv) {
    framework::Application::register_schemes();
    // Declared before the framework's application, so it is destroyed after it.
    QApplication qt(argc, argv);
    framework::ApplicationSettings settings;
    settings.identity = {"io.zorvik.mail.update-prompt-test", "Zorvik Mail"};
    framework::Application application(std::move(settings));
    update::app = &application;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
