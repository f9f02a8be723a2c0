// The offer thread and its answer with the framework's real message dialogs,
// answered the way a person would (a button, the close box, Escape), against
// the real xdg-mime in a desktop home of its own.

#include "signin/default_app_offer.h"

#include "framework/core/application.h"
#include "testing/desktop_home.h"
#include "testing/waiting.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>

#include <functional>
#include <memory>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Each fixture test runs the offer's worker thread to its end and only then looks for the message
// box among the application's top-level widgets, so the thread cannot be what waits for the
// answer. The box is answered on the main thread, and the result is read from the marker file,
// from the log of xdg-mime calls or from the dialog that follows. The fixture holds the temporary
// desktop home, the system description that points into it, and the application. Rounds within one
// test clear the data folder first, because a marker left by an earlier round would count as a new
// answer.
QList<QMessageBox*> shown_dialogs() {
    QList<QMessageBox*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box != nullptr && box->isVisible()) shown << box;
    }
    return shown;
}

// Sorted, so a comparison does not depend on the order in which the box keeps its buttons;
// expected lists must be sorted too, "Make default" before "Not now".
QStringList button_texts(const QMessageBox* box) {
    QStringList texts;
    for (const QAbstractButton* button : box->buttons()) texts << button->text();
    texts.sort();
    return texts;
}

QAbstractButton* button_labelled(const QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

class DefaultAppOfferTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.ready());
        system.data_home = home.data_home();
        // The executable and the build folder are siblings under the home's root, so the
        // executable does not lie inside the build folder as it does in
        // ThisBuildIsADevelopmentBuild.
        system.executable = home.root() / "installed" / "zorvik-mail";
        system.build_folder = home.root() / "build";
        home.set("ZORVIK_DEFAULT_APP_OFFER", "");
        framework::ApplicationSettings settings;
        settings.identity = {QStringLiteral("io.zorvik.mail.test"), QStringLiteral("Zorvik Mail")};
        app = std::make_unique<framework::Application>(std::move(settings));
    }
    void TearDown() override {
        // Closes what a failed test left open, without clicking a button; the events this causes
        // are handled before the application goes.
        for (QMessageBox* box : shown_dialogs()) box->done(0);
        QApplication::processEvents();
        app.reset();
    }

    // Runs the offer thread to its end, with no wait before the dialog.
    void offer() {
        // Joined at once, so when offer() returns the thread is over but the dialog may not be
        // visible yet; offer_dialog() does that waiting.
        std::thread thread(offers.work(system, std::chrono::milliseconds(0)));
        thread.join();
    }

    // The one offer dialog, once it is shown.
    QMessageBox* offer_dialog() {
        // Null means either that no dialog came in time or that more than one is visible.
        if (!wait_until([] { return !shown_dialogs().isEmpty(); })) return nullptr;
        const auto shown = shown_dialogs();
        return shown.size() == 1 ? shown.front() : nullptr;
    }

    DesktopHome home;
    desktopauth::OfferSystem system;
    std::unique_ptr<framework::Application> app;
    signin::DefaultAppOffer offers;
};

TEST_F(DefaultAppOfferTest, ShowsOneDialogWithTheOffer) {
    offer();
    QMessageBox* box = offer_dialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Default email app"));
    EXPECT_EQ(box->text(), QStringLiteral("This computer opens emails and email links in another app. "
                                          "Make Zorvik Mail the default?"));
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_EQ(button_texts(box), (QStringList{"Make default", "Not now"}));
    EXPECT_EQ(box->parentWidget(), nullptr);
    EXPECT_EQ(home.xdg_mime_calls(), "");
}

TEST_F(DefaultAppOfferTest, DecliningInAnyWayWritesTheMarker) {
    const std::vector<std::pair<const char*, std::function<void(QMessageBox*)>>> answers = {
        {"Not now", [](QMessageBox* box) { button_labelled(box, "Not now")->click(); }},
        {"Escape", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }},
        {"close box", [](QMessageBox* box) { box->close(); }},
    };
    for (const auto& [what, answer] : answers) {
        // Without this, the marker from "Not now" would already satisfy the checks for Escape and
        // the close box.
        fs::remove_all(home.data_home());
        offer();
        QMessageBox* box = offer_dialog();
        ASSERT_NE(box, nullptr) << what;
        answer(box);
        EXPECT_TRUE(wait_until([&] { return fs::exists(home.marker()); })) << what;
        EXPECT_EQ(read_file(home.marker()), "Not now\n") << what;
        // Nothing is shown after declining.
        QTest::qWait(300);
        EXPECT_TRUE(shown_dialogs().isEmpty()) << what;
    }
}

// The program may end right after the answer: quitting waits until "Not now"
// is written. Quitting while the offer waits ends the wait, and nothing shows.
TEST_F(DefaultAppOfferTest, QuittingKeepsTheAnswerAndEndsTheWait) {
    offer();
    QMessageBox* box = offer_dialog();
    ASSERT_NE(box, nullptr);
    button_labelled(box, "Not now")->click();
    // The marker is read right after this call with no waiting, so wind_down() must not return
    // before the answer is on disk.
    offers.wind_down();
    EXPECT_EQ(read_file(home.marker()), "Not now\n");

    fs::remove_all(home.data_home());
    // A second object, because the fixture's own has already been wound down.
    signin::DefaultAppOffer waiting;
    QElapsedTimer timer;
    timer.start();
    std::thread thread(waiting.work(system, std::chrono::hours(1)));
    // May run before or after the thread has begun its one-hour wait; the join has to come back
    // within ten seconds in both orders.
    waiting.wind_down();
    thread.join();
    EXPECT_LT(timer.elapsed(), 10000);
    QTest::qWait(300);
    EXPECT_TRUE(shown_dialogs().isEmpty());
    EXPECT_FALSE(fs::exists(home.marker()));
}

TEST_F(DefaultAppOfferTest, MakeDefaultSaysHowItWent) {
    struct Case {
        const char* what;
        bool installed;
        const char* text;
        bool marker_stays;
    };
    const Case cases[] = {
        {"entry installed", true, "Zorvik Mail is now your default app for emails and email links.", false},
        {"entry not installed", false,
         "Zorvik Mail could not become your default app. Choose it for emails and email links in your "
         "desktop's settings.",
         true},
    };
    for (const Case& test : cases) {
        fs::remove_all(home.data_home());
        if (test.installed) home.install_entry("io.zorvik.mail.desktop");
        // Written beforehand to tell the outcomes apart: success removes the marker, failure
        // leaves it. The offer must appear although the marker exists.
        write_file(home.marker(), "Not now\n");
        offer();
        QMessageBox* box = offer_dialog();
        ASSERT_NE(box, nullptr) << test.what;
        const QString offer_text = box->text();
        button_labelled(box, "Make default")->click();  // the dialog goes
        QMessageBox* outcome = nullptr;
        ASSERT_TRUE(wait_until([&] {
            const auto shown = shown_dialogs();
            // The offer may still be visible for a moment after the click, so a single dialog
            // counts as the outcome only when its text differs.
            if (shown.size() == 1 && shown.front()->text() != offer_text) outcome = shown.front();
            return outcome != nullptr;
        })) << test.what;
        EXPECT_EQ(outcome->windowTitle(), QStringLiteral("Default email app")) << test.what;
        EXPECT_EQ(outcome->text(), QString::fromUtf8(test.text)) << test.what;
        EXPECT_EQ(outcome->buttons().size(), 1) << test.what;
        EXPECT_EQ(fs::exists(home.marker()), test.marker_stays) << test.what;
        // Closes the outcome, since offer_dialog() returns null in the next round if two boxes are
        // visible.
        outcome->buttons().front()->click();
    }
}

TEST_F(DefaultAppOfferTest, AnswersMapToTheFlag) {
    using framework::MessageAnswer;
    using framework::MessageChoice;
    EXPECT_TRUE(signin::is_make_default(MessageAnswer{MessageChoice::Affirmative, "Make default"}));
    // The label decides, not the choice: even Cancel counts as acceptance when it carries "Make
    // default".
    EXPECT_TRUE(signin::is_make_default(MessageAnswer{MessageChoice::Cancel, "Make default"}));
    EXPECT_FALSE(signin::is_make_default(MessageAnswer{MessageChoice::Cancel, "Not now"}));
    EXPECT_FALSE(signin::is_make_default(MessageAnswer{MessageChoice::Negative, "No"}));
}

TEST(DefaultAppOfferRun, ThisBuildIsADevelopmentBuild) {
    // This test runs from the build folder, as a program built here does.
    const desktopauth::OfferSystem system = signin::offer_system_of_this_run();
    ASSERT_TRUE(system.executable.has_value());
    EXPECT_TRUE(desktopauth::is_development_build(*system.executable, system.build_folder))
        << system.executable->string() << " in " << system.build_folder.string();
}

TEST_F(DefaultAppOfferTest, OfferAfterQuitShowsNothing) {
    // The application is gone before the thread starts, yet the thread must still end, or the join
    // in offer() would hang. The second reset in TearDown then finds an empty pointer and does
    // nothing.
    app.reset();
    offer();
    QTest::qWait(300);
    EXPECT_TRUE(shown_dialogs().isEmpty());
    EXPECT_FALSE(fs::exists(home.marker()));
}

}  // namespace

int main(int argc, char** argv) {
    // Qt WebEngine takes custom URL schemes only before the application object exists.
    framework::Application::register_schemes();
    QApplication qt(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
