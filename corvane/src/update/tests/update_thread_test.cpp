// The update thread's loop on a clock of the test's own, the prompt it shows
// and what its answer does.

#include "update/restart_prompt.h"
#include "update/update_thread.h"
#include "update/update_transport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <thread>

namespace update {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;

// A clock that moves only when the loop sleeps or a step takes time; it
// stops the loop at the sleep after `steps_before_quitting` steps.
class FakeClock final : public Sleeper {
public:
    explicit FakeClock(int steps_before_quitting) : steps_before_quitting_(steps_before_quitting) {}

    // Records the sleep before deciding whether to stop, so the sleep that ends the loop is listed
    // as well: n steps give n + 1 sleeps. The refused sleep does not move the clock.
    bool sleep_for(seconds duration) override {
        sleeps.push_back(duration);
        if (steps_taken >= steps_before_quitting_) {
            quitting_ = true;
            return false;
        }
        now += duration;
        return true;
    }
    bool stopping() const override { return quitting_; }

    // Time since the start of the loop, which is zero.
    seconds now{0};
    std::vector<seconds> sleeps;
    int steps_taken = 0;

private:
    int steps_before_quitting_;
    bool quitting_ = false;
};

// A loop whose steps answer in turn from `outcomes`, each taking 7 seconds.
struct Recorder {
    explicit Recorder(int steps_before_quitting) : clock(steps_before_quitting) {}

    FakeClock clock;
    // Once these are used up, further steps answer with an empty outcome: nothing installed and
    // nothing failed.
    std::deque<StepOutcome> outcomes;
    std::vector<seconds> step_starts;
    std::vector<std::string> error_lines;
    std::vector<Installed> prompts;

    // The callbacks hold `this`, so the recorder must stay in place for as long as the loop runs.
    UpdateLoop loop() {
        UpdateLoop loop;
        loop.step = [this] {
            step_starts.push_back(clock.now);
            ++clock.steps_taken;
            // The step takes time of its own, so the recorded starts show whether the wait is
            // counted from the end of a check or from its start.
            clock.now += 7s;
            StepOutcome outcome = outcomes.empty() ? StepOutcome(std::nullopt) : outcomes.front();
            if (!outcomes.empty()) outcomes.pop_front();
            return outcome;
        };
        loop.write_error = [this](const std::string& line) { error_lines.push_back(line); };
        loop.prompt = [this](const Installed& installed) { prompts.push_back(installed); };
        return loop;
    }
};

TEST(UpdateThread, ChecksTwentySecondsAfterStartThenSixHoursAfterEachCheck) {
    Recorder recorder(3);
    update_thread(recorder.loop(), recorder.clock);
    EXPECT_EQ(recorder.clock.sleeps, (std::vector<seconds>{20s, 21600s, 21600s, 21600s}));
    // The first step runs from 20 to 27 s, so the second starts at 27 + 21600 = 21627 s and the
    // third at 21634 + 21600 = 43234 s.
    EXPECT_EQ(recorder.step_starts, (std::vector<seconds>{20s, 20s + 7s + 21600s, 20s + 2 * (7s + 21600s)}));
    EXPECT_TRUE(recorder.error_lines.empty());
    EXPECT_TRUE(recorder.prompts.empty());
}

TEST(UpdateThread, WritesOneLinePerFailureAndKeepsChecking) {
    Recorder recorder(4);
    // Three outcomes for four steps: the fourth finds the queue empty. Only the two failures write
    // a line, and neither changes the wait that follows.
    recorder.outcomes = {Failure{"Could not fetch a valid release JSON from the remote"}, StepOutcome(std::nullopt),
                         Failure{"The signature verification failed"}};
    update_thread(recorder.loop(), recorder.clock);
    EXPECT_EQ(recorder.error_lines,
              (std::vector<std::string>{
                  "Zorvik Mail could not check for an update: Could not fetch a valid release JSON from the remote\n",
                  "Zorvik Mail could not check for an update: The signature verification failed\n"}));
    EXPECT_EQ(recorder.step_starts.size(), 4u);
    EXPECT_EQ(recorder.clock.sleeps, (std::vector<seconds>{20s, 21600s, 21600s, 21600s, 21600s}));
}

TEST(UpdateThread, PromptsOnceForAnInstalledUpdateAndChecksNoMore) {
    // The limit of 100 steps is never reached, so the loop has to end by itself after the
    // installed update.
    Recorder recorder(100);
    recorder.outcomes = {Failure{"offline"}, StepOutcome(Installed{"2.0.1", "/opt/Zorvik_Mail.AppImage"})};
    update_thread(recorder.loop(), recorder.clock);
    ASSERT_EQ(recorder.prompts.size(), 1u);
    EXPECT_EQ(recorder.prompts[0].version, "2.0.1");
    EXPECT_EQ(recorder.prompts[0].program, "/opt/Zorvik_Mail.AppImage");
    EXPECT_EQ(recorder.step_starts, (std::vector<seconds>{20s, 20s + 7s + 21600s}));
    // There is no third sleep: the loop returns straight after the prompt, without waiting for
    // another check.
    EXPECT_EQ(recorder.clock.sleeps, (std::vector<seconds>{20s, 21600s}));
}

TEST(UpdateThread, EndsQuietlyWhenTheProgramQuits) {
    // A step cut short by quitting reports nothing, and no step follows.
    StopSignal signal;
    std::vector<std::string> error_lines;
    int steps = 0;
    UpdateLoop loop;
    loop.step = [&] {
        ++steps;
        // Stops the signal from within the step and then reports the failure that a cut-short step
        // gives; the loop must not write it as an error.
        signal.stop();
        return StepOutcome(Failure{std::string(quitting_text)});
    };
    loop.write_error = [&](const std::string& line) { error_lines.push_back(line); };
    loop.prompt = [](const Installed&) { ADD_FAILURE() << "no prompt expected"; };
    // This signal sleeps in real time, so the usual 20 seconds before the first step would be
    // waited out.
    loop.timings.first_delay = 0s;
    update_thread(loop, signal);
    EXPECT_EQ(steps, 1);
    EXPECT_TRUE(error_lines.empty());

    // The real sleeper wakes at once when the program quits.
    StopSignal sleeper;
    // Stops the sleep from a second thread, since this one is blocked in it.
    std::thread quitter([&] {
        std::this_thread::sleep_for(100ms);
        sleeper.stop();
    });
    const auto started = std::chrono::steady_clock::now();
    // False means stopped before the time was up; with true the loop would go on to its next step.
    EXPECT_FALSE(sleeper.sleep_for(21600s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    quitter.join();
    EXPECT_TRUE(sleeper.stopping());
    // A stop is lasting: a sleep asked for afterwards is refused too, so a stop between two sleeps
    // is not lost.
    EXPECT_FALSE(sleeper.sleep_for(20s));
}

TEST(UpdatePrompt, AsksWithPlainTextAndTwoButtons) {
    const framework::MessageDialogRequest request = update_ready_request("2.0.1");
    EXPECT_EQ(request.title, "Update ready");
    EXPECT_EQ(request.message,
              "Zorvik Mail 2.0.1 is ready. Restart now to use it, or it starts next time you open Zorvik Mail.");
    EXPECT_EQ(request.kind, framework::MessageKind::Info);
    EXPECT_EQ(request.buttons.set, framework::MessageButtons::Set::OkCancel);
    EXPECT_EQ(request.buttons.affirmative_text(), "Restart now");
    EXPECT_EQ(request.buttons.cancel_text(), "Later");
    EXPECT_TRUE(request.parent_window_label.isEmpty());
    EXPECT_EQ(request.text_format, framework::MessageTextFormat::Plain);
}

TEST(UpdatePrompt, OnlyAConfirmingAnswerRestarts) {
    using framework::MessageChoice;
    // Either sign is enough to confirm: the affirmative choice, whatever its label ("Yes"), or the
    // label "Restart now", even when the choice says Cancel. An empty label, as from a closed box,
    // confirms nothing.
    const struct {
        framework::MessageAnswer answer;
        bool restarts;
    } cases[] = {
        {{MessageChoice::Affirmative, "Restart now"}, true},
        {{MessageChoice::Affirmative, "Yes"}, true},
        {{MessageChoice::Cancel, "Restart now"}, true},
        {{MessageChoice::Cancel, "Later"}, false},
        {{MessageChoice::Cancel, ""}, false},  // closed without choosing
        {{MessageChoice::Negative, "No"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(restart_confirmed(c.answer), c.restarts) << c.answer.label.toStdString();
        auto restart = std::make_shared<RestartRequest>();
        // A fresh door for each case, so that an end recorded by one case cannot show up in the
        // next.
        framework::QuitDoor door;
        // The request and the end of the program go together: a confirmed answer sets both, any
        // other leaves both untouched.
        restart_after_update(restart_confirmed(c.answer), "/opt/Zorvik_Mail.AppImage", restart, door);
        EXPECT_EQ(restart->requested().has_value(), c.restarts) << c.answer.label.toStdString();
        EXPECT_EQ(door.ended_by().has_value(), c.restarts) << c.answer.label.toStdString();
    }
}

// A shell script stands in for the program and writes down what it was started with: its working
// folder, its arguments, any inherited descriptor and its ARGV0.
TEST(UpdatePrompt, TheRestartStartsTheProgramWithTheLaunchsArguments) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString program = folder.path() + "/Zorvik_Mail.AppImage";
    const QString written = folder.path() + "/arguments";
    // A descriptor this process holds open without close-on-exec.
    const int held = ::open("/dev/null", O_RDONLY);
    // Above the standard streams, which a child may rightly have open, so that finding this number
    // in the script can only mean it was inherited.
    ASSERT_GT(held, STDERR_FILENO);
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Writes to a temporary name and renames it at the end, so the test, which waits for the final
    // name, never reads half a file. The names are relative, so they land in the folder only if
    // the restart uses it as working folder.
    script.write("#!/bin/sh\n{ pwd; printf '%s\\n' \"$@\"; [ -e /proc/$$/fd/" + QByteArray::number(held) +
                 " ] && echo inherited; printf '%s\\n' \"${ARGV0-no ARGV0}\"; } > arguments.tmp &&"
                 " mv arguments.tmp arguments\n");
    // Closed before it is started, because Linux refuses to execute a file that is open for
    // writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // A file name that is not UTF-8 (Latin-1 "café") goes back as its bytes.
    qputenv("ARGV0", "/old/Zorvik_Mail.AppImage");
    {
        RestartAfterExit restart({"mailto:ann@example.org?subject=Two words", "--flag", "/tmp/a b.pdf", "caf\xE9.txt"},
                                 QFile::encodeName(folder.path()));
        // Only notes which program to start; the start itself comes when `restart` is destroyed at
        // the end of the scope.
        restart.request()->request(program.toStdString());
        // Nothing starts while the program runs.
        EXPECT_FALSE(QFile::exists(written));
    }
    qunsetenv("ARGV0");
    ::close(held);
    // Waits at most 600 times 50 ms, that is 30 seconds, since the script runs as a process of its
    // own.
    for (int tries = 0; tries < 600 && !QFile::exists(written); ++tries) std::this_thread::sleep_for(50ms);
    QFile arguments(written);
    ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
    // No "inherited" line is expected, and ARGV0 must be gone although it was set during the
    // restart. The folder is compared by its canonical path, as the temporary folder may be
    // reached through a symbolic link.
    EXPECT_EQ(arguments.readAll().toStdString(),
              (QFile::encodeName(QDir(folder.path()).canonicalPath()) +
               "\nmailto:ann@example.org?subject=Two words\n--flag\n/tmp/a b.pdf\ncaf\xE9.txt\nno ARGV0\n")
                  .toStdString());
}

// What the restarted program finds in its environment, beside the variables
// the new AppImage sets itself.
TEST(UpdatePrompt, TheRestartHandsOverACleanEnvironment) {
    const QByteArray appdir = "/tmp/.mount_ZorvikAb12";
    // Lists lose only the parts under the AppImage folder: PATH keeps "/usr/local/bin:/usr/bin". A
    // list with no part left is dropped whole, while a variable that was empty from the start
    // stays. Parts are judged by where they lead after resolving ".", ".." and double slashes, but
    // kept ones are handed over as they were spelt. Relative parts stay.
    const struct {
        QByteArray entry;
        const char* handed_over;  // null: not handed over
    } cases[] = {
        {"APPDIR=" + appdir, nullptr},
        {"APPIMAGE=/home/ann/Apps/Zorvik_Mail.AppImage", nullptr},
        {"ARGV0=./Zorvik_Mail.AppImage", nullptr},
        {"OWD=/home/ann", nullptr},
        {"XDG_ACTIVATION_TOKEN=used-token", nullptr},
        {"DESKTOP_STARTUP_ID=used-id", nullptr},
        {"HOME=/home/ann", "HOME=/home/ann"},
        {"PATH=" + appdir + "/usr/bin:/usr/local/bin:/usr/bin", "PATH=/usr/local/bin:/usr/bin"},
        {"LD_LIBRARY_PATH=" + appdir + "/usr/lib:" + appdir + "/usr/lib/x86_64-linux-gnu", nullptr},
        {"XDG_DATA_DIRS=" + appdir + "/usr/share/:/usr/local/share:/usr/share",
         "XDG_DATA_DIRS=/usr/local/share:/usr/share"},
        {"QT_PLUGIN_PATH=" + appdir + "/usr/plugins", nullptr},
        {"GST_PLUGIN_SYSTEM_PATH_1_0=" + appdir + "/usr/lib/gstreamer-1.0:/usr/lib/gstreamer-1.0",
         "GST_PLUGIN_SYSTEM_PATH_1_0=/usr/lib/gstreamer-1.0"},
        {"PYTHONHOME=" + appdir, nullptr},
        // Spelt another way, still under it.
        {"PERLLIB=/tmp/./.mount_ZorvikAb12//usr/share/perl5", nullptr},
        // Beside it, not under it.
        {"XDG_CONFIG_DIRS=/tmp/.mount_ZorvikAb12x/etc/xdg:/tmp/.mount_ZorvikAb12/../xdg",
         "XDG_CONFIG_DIRS=/tmp/.mount_ZorvikAb12x/etc/xdg:/tmp/.mount_ZorvikAb12/../xdg"},
        {"PYTHONPATH=usr/lib/python3:" + appdir + "/usr/lib/python3", "PYTHONPATH=usr/lib/python3"},
        {"LS_COLORS=di=01;34:ln=01;36", "LS_COLORS=di=01;34:ln=01;36"},
        {"EMPTY=", "EMPTY="},
    };
    // The cases go through in one call, because the APPDIR entry among them tells which folder the
    // others are measured against. The result keeps the order of the input.
    QByteArrayList environment;
    QByteArrayList expected;
    for (const auto& c : cases) {
        environment << c.entry;
        if (c.handed_over != nullptr) expected << c.handed_over;
    }
    EXPECT_EQ(restart_environment(environment), expected);

    // Without an AppImage folder, or with the root for one, the paths stay.
    for (const QByteArray& no_folder : {QByteArray(), QByteArray("APPDIR=/"), QByteArray("APPDIR=usr")}) {
        QByteArrayList given = {"PATH=/usr/bin:/bin", "LD_LIBRARY_PATH=/opt/lib"};
        if (!no_folder.isEmpty()) given << no_folder;
        EXPECT_EQ(restart_environment(given), (QByteArrayList{"PATH=/usr/bin:/bin", "LD_LIBRARY_PATH=/opt/lib"}))
            << no_folder.toStdString();
    }
}

}  // namespace
}  // namespace update
