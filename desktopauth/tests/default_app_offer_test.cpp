// The default-app offer against the real xdg-mime, in a home of its own: the
// XDG folders, PATH and the desktop variables point into a temporary folder,
// and xdg-mime runs through a small wrapper that notes each call.

#include "desktopauth/child_process.h"
#include "desktopauth/default_app_offer.h"
#include "testing/desktop_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

namespace desktopauth {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test in a desktop home of its own (see testing/desktop_home.h).
class OfferHome : public ::testing::Test {
protected:
    // A fatal failure inside fresh() during SetUp makes GoogleTest skip the test body, so no test
    // runs against a half-made home.
    void SetUp() override { fresh(); }

    // A new home, for the test or for the next case of a table.
    void fresh() {
        // The old home has to go before the new one is built. A plain assignment would construct
        // the second home first and run the first one's destructor afterwards, over the
        // environment that the new home had just set up.
        home.reset();
        home = std::make_unique<DesktopHome>();
        ASSERT_TRUE(home->ready()) << "xdg-utils is not installed, or no temporary folder";
        system.data_home = home->data_home();
        // The starting point is an installed program: the executable lies outside build_folder, so
        // it does not count as a development build. Cases that need another answer change these
        // fields after fresh() has run.
        system.executable = home->root() / "installed" / "zorvik-mail";
        system.build_folder = home->root() / "build";
    }

    fs::path marker() const { return home->marker(); }
    fs::path data_home() const { return home->data_home(); }
    fs::path config_home() const { return home->config_home(); }

    // Held by pointer so that fresh() can end one home and start another in the middle of a test.
    std::unique_ptr<DesktopHome> home;
    // What the offer is told about the machine. The table cases change it through lambdas, and
    // fresh() sets the three fields again before the next case.
    OfferSystem system;
};

TEST(DefaultAppOfferTexts, FollowTheRecord) {
    EXPECT_EQ(default_app_offer_text(APP_INFO),
              "This computer opens emails and email links in another app. Make Zorvik Mail the default?");
    EXPECT_EQ(default_app_success_text(APP_INFO), "Zorvik Mail is now your default app for emails and email links.");
    EXPECT_EQ(default_app_failure_text(APP_INFO),
              "Zorvik Mail could not become your default app. Choose it for emails and email links in your "
              "desktop's settings.");
    // The replacement applies to the space character alone. In the next check the tab stays, and
    // the two neighbouring spaces become two separate %20, not one.
    EXPECT_EQ(name_with_spaces_replaced("Zorvik Mail", ""), "ZorvikMail");
    EXPECT_EQ(name_with_spaces_replaced(" a\tb  c", "%20"), "%20a\tb%20%20c");
    // The folder carries the name with its space kept, unlike the forms made by
    // name_with_spaces_replaced. Without a data folder there is no marker path at all.
    EXPECT_EQ(offer_marker_path("Zorvik Mail", fs::path("/d")), fs::path("/d/Zorvik Mail/default-app-not-now"));
    EXPECT_EQ(offer_marker_path("Zorvik Mail", std::nullopt), std::nullopt);
}

// Shows that the comparison goes by folder names and not by leading characters: /src/build2 starts
// with the text /src/build but is another folder.
TEST(DevelopmentBuild, ComparesWholePathComponents) {
    struct Case {
        const char* executable;
        const char* build_folder;
        bool development;
    };
    // The paths are normalised first: /src/build/./sub/../zorvik-mail comes down to
    // /src/build/zorvik-mail and counts as inside. The build folder itself is not inside itself,
    // and case matters.
    const Case cases[] = {
        {"/src/build/corvane/src/main/zorvik-mail", "/src/build", true},
        {"/src/build/zorvik-mail", "/src/build/", true},
        {"/src/build/./sub/../zorvik-mail", "/src/build", true},
        {"/src/build2/zorvik-mail", "/src/build", false},  // a sibling that shares a prefix
        {"/src/Build/zorvik-mail", "/src/build", false},
        {"/usr/bin/zorvik-mail", "/src/build", false},
        {"/src/build", "/src/build", false},
        {"/usr/bin/zorvik-mail", "", false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(is_development_build(test.executable, test.build_folder), test.development)
            << test.executable << " in " << test.build_folder;
}

// The override has to win over three separate reasons for a no, so all of them are set up at once;
// dropping one would leave its order against the override untested.
TEST_F(OfferHome, OverrideOffersWithoutAskingTheDesktop) {
    // Every other test would say no: a development build, a marker, the default.
    system.executable = system.build_folder / "zorvik-mail";
    write_file(marker(), "");
    home->install_entry("io.zorvik.mail.desktop");
    home->choose({{"application/vnd.ms-outlook", "io.zorvik.mail.desktop"}});
    home->set("ZORVIK_DEFAULT_APP_OFFER", "");
    EXPECT_TRUE(should_offer_default_app(APP_INFO, system));
    // The wrapper notes each call, so an empty log proves that the answer came without starting
    // xdg-mime.
    EXPECT_EQ(home->xdg_mime_calls(), "");
}

// These reasons for a no are cheap to find, so they have to be settled before a process is
// started. Both the answer and the empty call log are checked for every case.
TEST_F(OfferHome, NoOfferBeforeAskingTheDesktop) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    // The lambdas reach the fixture by reference and run after fresh(), so they act on the home of
    // their own case. The marker counts by its presence: a file with any content or even a folder
    // at that path is enough, and an unknown executable is treated like a development build.
    const Case cases[] = {
        {"development build", [&] { system.executable = system.build_folder / "corvane" / "zorvik-mail"; }},
        {"unknown executable", [&] { system.executable.reset(); }},
        {"empty marker file", [&] { write_file(marker(), ""); }},
        {"marker with content", [&] { write_file(marker(), "anything"); }},
        {"marker folder", [&] { fs::create_directories(marker()); }},
    };
    for (const Case& test : cases) {
        fresh();
        test.prepare();
        EXPECT_FALSE(should_offer_default_app(APP_INFO, system)) << test.what;
        EXPECT_EQ(home->xdg_mime_calls(), "") << test.what;
    }
}

// The answer depends on one file type, application/vnd.ms-outlook. A program that is the default
// for mail links and .eml files but not for this type still makes the offer.
TEST_F(OfferHome, AsksTheDesktopForTheChoiceOfOutlookFiles) {
    struct Case {
        const char* what;
        std::vector<std::string> installed;
        std::map<std::string, std::string> defaults;
        bool offer;
    };
    // An entry counts as this program when it carries the identifier or the name without its
    // space, whatever the case: org.example.zORVIKmAIL.desktop matches ZorvikMail. No association
    // at all counts as another app, so the offer is made.
    const Case cases[] = {
        {"no association", {}, {}, true},
        {"this program", {"io.zorvik.mail.desktop"}, {{"application/vnd.ms-outlook", "io.zorvik.mail.desktop"}}, false},
        {"identifier in capitals",
         {"IO.Zorvik.Mail.msg.desktop"},
         {{"application/vnd.ms-outlook", "IO.Zorvik.Mail.msg.desktop"}},
         false},
        {"name in another case",
         {"org.example.zORVIKmAIL.desktop"},
         {{"application/vnd.ms-outlook", "org.example.zORVIKmAIL.desktop"}},
         false},
        {"another app", {"thunderbird.desktop"}, {{"application/vnd.ms-outlook", "thunderbird.desktop"}}, true},
        {"default only for links and .eml",
         {"io.zorvik.mail.desktop", "thunderbird.desktop"},
         {{"application/vnd.ms-outlook", "thunderbird.desktop"},
          {"message/rfc822", "io.zorvik.mail.desktop"},
          {"x-scheme-handler/mailto", "io.zorvik.mail.desktop"}},
         true},
    };
    for (const Case& test : cases) {
        fresh();
        for (const std::string& entry : test.installed) home->install_entry(entry);
        home->choose(test.defaults);
        EXPECT_EQ(should_offer_default_app(APP_INFO, system), test.offer) << test.what;
        // The log must hold exactly this one query. A second query, for instance for the mail
        // links, would fail the comparison even if the answer were right.
        EXPECT_EQ(home->xdg_mime_calls(), "query default application/vnd.ms-outlook\n") << test.what;
    }
}

// Not being able to find out counts as not being the default, so each of the three obstacles here
// ends in an offer.
TEST_F(OfferHome, OffersWhenTheDesktopCannotBeAsked) {
    // No data folder: the marker is not looked for.
    system.data_home.reset();
    // The marker is really there, at the path the home knows, so the yes below shows that without
    // a data folder nobody looks at it.
    write_file(marker(), "");
    EXPECT_TRUE(should_offer_default_app(APP_INFO, system));

    // xdg-mime is not on PATH.
    system.data_home = data_home();
    // With the data folder known again, a marker left here would answer no before xdg-mime is
    // looked for.
    fs::remove(marker());
    home->set("PATH", (home->bin() / "nothing-here").string());
    EXPECT_TRUE(should_offer_default_app(APP_INFO, system));

    // xdg-mime fails after printing this program's entry.
    home->set("PATH", home->search_path());
    // The printed entry alone would mean that this program is the default and give a no. The exit
    // code 3 makes the output worthless, so the offer is made.
    home->use_xdg_mime("echo io.zorvik.mail.desktop\nexit 3\n");
    EXPECT_TRUE(should_offer_default_app(APP_INFO, system));
}

TEST_F(OfferHome, NotNowWritesTheMarker) {
    remember_not_now("Zorvik Mail", data_home());
    EXPECT_EQ(read_file(marker()), "Not now\n");

    // The old content has 24 characters and the new one 8, so a write that did not cut the file
    // first would leave 16 old characters behind and fail the comparison.
    write_file(marker(), "an older, longer content");
    remember_not_now("Zorvik Mail", data_home());
    EXPECT_EQ(read_file(marker()), "Not now\n");

    // With the folder gone, any write would have to create it again, which makes the missing
    // folder afterwards proof that nothing was written.
    fs::remove_all(data_home());
    remember_not_now("Zorvik Mail", std::nullopt);
    EXPECT_FALSE(fs::exists(data_home()));
}

TEST_F(OfferHome, MakeDefaultRecordsTheChoiceAndDropsTheMarker) {
    home->install_entry("io.zorvik.mail.desktop");
    write_file(marker(), "Not now\n");
    EXPECT_EQ(make_default_app(APP_INFO, data_home()), default_app_success_text(APP_INFO));
    // The marker has to be gone for the last check to mean something: with it in place, the no
    // could come from the marker and not from the desktop's answer.
    EXPECT_FALSE(fs::exists(marker()));
    const std::string list = read_file(config_home() / "mimeapps.list");
    // The three entries are searched one by one, so their order and whatever else xdg-mime writes
    // into the list do not matter.
    for (const char* line : {"application/vnd.ms-outlook=io.zorvik.mail.desktop",
                             "message/rfc822=io.zorvik.mail.desktop", "x-scheme-handler/mailto=io.zorvik.mail.desktop"})
        EXPECT_NE(list.find(line), std::string::npos) << list;
    // The next start sees the program as the default.
    EXPECT_FALSE(should_offer_default_app(APP_INFO, system));
}

// Whatever goes wrong, the user gets the failure text and an earlier "not now" stays in force. The
// marker may go only after the change has proved to work.
TEST_F(OfferHome, MakeDefaultThatDidNotTakeKeepsTheMarker) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        // xdg-mime writes the list but cannot read an entry that is not there.
        {"desktop entry not installed", [] {}},
        {"xdg-mime fails",
         [&] {
             home->install_entry("io.zorvik.mail.desktop");
             home->use_xdg_mime("exit 4\n");
         }},
        {"xdg-mime missing",
         [&] {
             home->install_entry("io.zorvik.mail.desktop");
             home->set("PATH", (home->bin() / "nothing-here").string());
         }},
        {"another app keeps links",
         [&] {
             home->install_entry("io.zorvik.mail.desktop");
             home->install_entry("thunderbird.desktop");
             // A desktop-specific list wins over the one xdg-mime writes.
             home->set("XDG_CURRENT_DESKTOP", "Example");
             // The desktop name Example is looked up in lower case as example-mimeapps.list.
             // xdg-mime can succeed in writing its own list here and mail links still go to the
             // other app, so success has to be judged by asking again and not by the exit code.
             write_file(config_home() / "example-mimeapps.list",
                        "[Default Applications]\nx-scheme-handler/mailto=thunderbird.desktop\n");
         }},
    };
    for (const Case& test : cases) {
        fresh();
        // The marker belongs to the new home, so it is written after fresh() and before the case
        // spoils something.
        write_file(marker(), "Not now\n");
        test.prepare();
        EXPECT_EQ(make_default_app(APP_INFO, data_home()), default_app_failure_text(APP_INFO)) << test.what;
        EXPECT_EQ(read_file(marker()), "Not now\n") << test.what;
    }
}

// A desktop tool that does not return must not hold the answer back: the outcome is the ordinary
// failure text, and the marker stays.
TEST_F(OfferHome, HangingXdgMimeStillGetsAnAnswer) {
    home->install_entry("io.zorvik.mail.desktop");
    write_file(marker(), "Not now\n");
    home->use_xdg_mime("sleep 60\n");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(make_default_app(APP_INFO, data_home()), default_app_failure_text(APP_INFO));
    // The bound lies under the 60 seconds of the sleep, so passing means that the program was cut
    // short and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_TRUE(fs::exists(marker()));
}

TEST(RunProgram, CapturesOutputAndExitCode) {
    // A non-zero exit is still a completed run: the result is ok and carries the code 7. The text
    // on standard error must not show up in the captured output.
    const Result<ProgramOutput> run = run_program({"sh", "-c", "printf 'a b'; echo err >&2; exit 7"}, 10s);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run.value().standard_output, "a b");
    EXPECT_EQ(run.value().exit_code, 7);

    // Arguments go as they are, never through a shell.
    const Result<ProgramOutput> literal = run_program({"printf", "%s", "$(id) ; `id`"}, 10s);
    ASSERT_TRUE(literal.ok()) << literal.error();
    EXPECT_EQ(literal.value().standard_output, "$(id) ; `id`");

    // A descriptor the caller left inheritable does not reach the child.
    const int open_descriptor = open("/dev/null", O_RDONLY);
    ASSERT_GE(open_descriptor, 0);
    // The descriptor was opened without O_CLOEXEC, so exec alone would hand it on. The shell looks
    // for the same number among its own descriptors and reports what it finds.
    const std::string probe =
        "test -e /proc/self/fd/" + std::to_string(open_descriptor) + " && echo leaked || echo closed";
    const Result<ProgramOutput> descriptors = run_program({"sh", "-c", probe}, 10s);
    // Closed after the run, so that it was open while the child started, and before the assertion,
    // which may leave the test early.
    close(open_descriptor);
    ASSERT_TRUE(descriptors.ok()) << descriptors.error();
    EXPECT_EQ(descriptors.value().standard_output, "closed\n");

    // A program that cannot be found and an empty command both come back as an error, not as a run
    // with some exit code.
    EXPECT_FALSE(run_program({"no-such-program-anywhere"}, 10s).ok());
    EXPECT_FALSE(run_program({}, 10s).ok());
}

TEST(RunProgram, TimeLimitEndsTheChildAndWhatItStarted) {
    // In the second command the shell ends at once, but the sleep in the background inherited its
    // output. Reading until the end of that output would take the whole 60 seconds, so the time
    // limit has to cover the reading as well as the child.
    const std::vector<std::vector<std::string>> commands = {
        {"sleep", "60"},
        // The child is gone but a grandchild still holds its output.
        {"sh", "-c", "sleep 60 & echo started"},
    };
    for (const auto& command : commands) {
        const auto started = std::chrono::steady_clock::now();
        const Result<ProgramOutput> run = run_program(command, 300ms);
        EXPECT_FALSE(run.ok()) << command.back();
        // Far above the 300 ms limit, to allow for a busy machine, and far below the 60 seconds
        // that a missed limit would take.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << command.back();
    }
}

}  // namespace
}  // namespace desktopauth
