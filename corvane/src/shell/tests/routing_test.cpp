/*
 * Checks how links, file arguments, menu items and unread counts turn into shell operations. Most
 * tests seed a RecordingOperations, call one shell function and compare the whole log, so a
 * missing, extra or misplaced step fails as well as a wrong one. Tests that call twice on one
 * recorder rely on the windows left by the first call, and clear the log where only the new lines
 * matter.
 */
#include "shell/routing.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "shell/badge.h"
#include "shell/menu.h"
#include "shell/tests/recording_operations.h"

namespace fs = std::filesystem;

namespace {

// Keeps order and filters nothing, so links of other schemes reach the code under test.
QList<QUrl> urls(const QStringList& texts) {
    QList<QUrl> list;
    for (const QString& text : texts) list << QUrl(text);
    return list;
}

// The https link between the two mailto links leaves no trace. The address travels as a JSON
// string with its %20 still encoded, and the single focus comes last.
TEST(RouteMailto, ToTheOpenWindowInOrderThenFocus) {
    RecordingOperations shell;
    shell.windows = {"mail"};
    shell::route_mailto(
        shell, urls({"mailto:a@example.com", "https://x.example/", "mailto:b@example.com?subject=Hi%20there"}), "tok");
    EXPECT_EQ(shell.log,
              (QStringList{"emit mail zorvik://mailto \"mailto:a@example.com\"",
                           "emit mail zorvik://mailto \"mailto:b@example.com?subject=Hi%20there\"", "focus mail tok"}));
}

// The first link replaces the stale text and is used up by the build, which also makes "mail"
// exist. The second can therefore be emitted to it, and the last step finds a window to focus. The
// line ends in a space because the token is empty.
TEST(RouteMailto, WithoutWindowTheFirstBecomesThePendingText) {
    RecordingOperations shell;
    shell.pending = "mailto:stale@example.com";
    shell::route_mailto(shell, urls({"mailto:a@example.com", "mailto:b@example.com"}), "");
    EXPECT_EQ(shell.log, (QStringList{"build mail pending=mailto:a@example.com",
                                      "emit mail zorvik://mailto \"mailto:b@example.com\"", "focus mail "}));
}

// No window is open here, so the empty log also shows that none is built for links of other kinds.
TEST(RouteMailto, NoMailtoDoesNothing) {
    RecordingOperations shell;
    shell::route_mailto(shell, urls({"https://x.example/", "tel:1"}), "");
    EXPECT_TRUE(shell.log.isEmpty());
}

// One bad entry or trailing text rejects the whole payload: the first one holds a good mailto
// link, yet the 1 beside it stops both. White space around the array is accepted.
TEST(DeepLink, OnlyAWholeArrayOfAbsoluteUrlsIsRouted) {
    for (const char* payload :
         {"[\"mailto:a@example.com\", 1]", "[\"relative\"]", "[\"mailto:a@example.com\"] x", "{\"a\":1}", "not json"}) {
        RecordingOperations shell;
        shell.windows = {"mail"};
        shell::on_deep_link(shell, payload);
        EXPECT_TRUE(shell.log.isEmpty()) << payload;
    }
    RecordingOperations shell;
    shell.windows = {"mail"};
    shell::on_deep_link(shell, " [\"mailto:a@example.com\"] \n");
    // One emit for the link and one focus.
    EXPECT_EQ(shell.log.size(), 2);
}

// Uses real files in a fresh folder, because whether an argument counts as a file depends on what
// exists on disk. "mail" starts out open, so launches focus it unless a test clears `windows`.
class SecondLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/second-launch-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // The unnamed stream closes at the end of the statement, so the content is on disk before
        // a test reads it.
        std::ofstream(folder_ / "report.pdf") << "x";
        std::ofstream(folder_ / "letter.eml") << "x";
        shell_.windows = {"mail"};
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Puts the program path in front of the arguments, as in a real argument list, and passes
    // `folder_` as the working folder, so "report.pdf" resolves to the file made in SetUp.
    // `announced` says that the link already arrived by the deep-link route.
    void launch(const QByteArrayList& arguments, bool announced = false) {
        shell::on_second_instance(
            shell_,
            {QByteArrayList{"/usr/bin/zorvik-mail"} + arguments, QByteArray::fromStdString(folder_.string()), "tok"},
            announced ? shell::LinkRouted::Already : shell::LinkRouted::NotYet);
    }

    fs::path folder_;
    RecordingOperations shell_;
};

// With a file among the arguments the mailto link beside it is not routed: the expected log has no
// mailto line.
TEST_F(SecondLaunch, FilesAreHeldByAbsolutePathAndPagesHearOfThem) {
    launch({"report.pdf", "mailto:ann@example.com"});
    EXPECT_EQ(shell_.log, (QStringList{"focus mail tok", "emit * zorvik://attach null"}));
    const auto listed = shell_.held_files.take_unoffered();
    ASSERT_EQ(listed.size(), 1u);
    // The file is still readable by its id after take_unoffered has listed it.
    EXPECT_EQ(attach::mail_read_file(shell_.held_files, "f1").value(), QByteArray("x"));
}

// The viewer comes last although the letter is the first argument. In the second launch only a
// letter is given, so the mailbox is not focused, and it stays that way when the viewer refuses to
// open.
TEST_F(SecondLaunch, EmailFilesOpenTheViewerAfterHoldingOthers) {
    launch({"letter.eml", "report.pdf"});
    EXPECT_EQ(shell_.log, (QStringList{"focus mail tok", "emit * zorvik://attach null", "viewer letter.eml"}));
    shell_.log.clear();
    shell_.viewer_opens = false;
    launch({"letter.eml"});
    EXPECT_EQ(shell_.log, (QStringList{"viewer letter.eml"}));
}

TEST_F(SecondLaunch, MailtoIsRoutedOnce) {
    launch({"mailto:ann@example.com"});
    EXPECT_EQ(shell_.log, (QStringList{"emit mail zorvik://mailto \"mailto:ann@example.com\"", "focus mail tok"}));
    // Announced as a deep link: on_deep_link routed it; only the focus remains.
    shell_.log.clear();
    launch({"mailto:ann@example.com"}, true);
    EXPECT_EQ(shell_.log, (QStringList{"focus mail tok"}));
}

// No arguments, a link that is not mailto, and a missing file with an option all end in the same
// single focus. Once no window is open, the same request builds the mailbox instead.
TEST_F(SecondLaunch, NothingUsableBringsTheMailboxForward) {
    for (const QByteArrayList& arguments :
         {QByteArrayList{}, QByteArrayList{"https://example.com/"}, QByteArrayList{"missing.pdf", "--x"}}) {
        shell_.log.clear();
        launch(arguments);
        EXPECT_EQ(shell_.log, (QStringList{"focus mail tok"})) << arguments.join(' ').toStdString();
    }
    shell_.windows.clear();
    shell_.log.clear();
    launch({});
    EXPECT_EQ(shell_.log, (QStringList{"build mail pending=-"}));
}

// Each row gives the email files, the files to attach, the viewer's answer and the expected log. A
// letter alone opens just the viewer, and the mailbox follows only if the viewer fails. With a
// report as well, the mailbox is built first and the viewer comes after it.
TEST(LaunchWindows, WhatTheFirstWindowsAre) {
    const fs::path letter = "/m/letter.eml";
    const fs::path report = "/m/report.pdf";
    struct Case {
        std::vector<fs::path> email, attach;
        bool viewer_opens;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {{}, {}, true, {"build mail pending=-"}},
        {{}, {report}, true, {"build mail pending=-", "focus mail "}},
        {{letter}, {}, true, {"viewer letter.eml"}},
        {{letter}, {report}, true, {"build mail pending=-", "viewer letter.eml"}},
        {{letter}, {}, false, {"viewer letter.eml", "build mail pending=-"}},
    };
    for (const auto& entry : cases) {
        RecordingOperations shell;
        shell.viewer_opens = entry.viewer_opens;
        shell::open_launch_windows(shell, {entry.email, entry.attach}, {});
        EXPECT_EQ(shell.log, entry.expected) << shell.log.join(" / ").toStdString();
        // Only the files to attach are held; email files go to the viewer and never enter this
        // list.
        EXPECT_EQ(shell.held_files.take_unoffered().size(), entry.attach.size());
    }
}

// The two spellings of the scheme in the second half tell the texts apart: "MAILTO:" in the log
// proves that the earlier text survived and the launch link did not replace it.
TEST(LaunchWindows, ALaunchLinkFillsOnlyAnEmptyPendingText) {
    RecordingOperations shell;
    shell::open_launch_windows(shell, {}, urls({"https://x.example/", "mailto:%20a@example.com"}));
    EXPECT_EQ(shell.log, (QStringList{"build mail pending=mailto:%20a@example.com"}));

    RecordingOperations kept;
    kept.pending = "MAILTO:own@example.com";
    shell::open_launch_windows(kept, {}, urls({"mailto:own@example.com"}));
    EXPECT_EQ(kept.log, (QStringList{"build mail pending=MAILTO:own@example.com"}));
}

// Counts up to 9999 pass unchanged, and 10000 already shows as 9999. The last value is the largest
// a 32-bit unsigned count can hold, which would turn negative if narrowed to a signed 32-bit
// number.
TEST(UnreadBadge, ZeroClearsLargeCountsStopAt9999) {
    const std::vector<std::pair<std::uint32_t, std::optional<qint64>>> values = {
        {0, std::nullopt}, {1, 1}, {9999, 9999}, {10000, 9999}, {4294967295u, 9999}};
    for (const auto& [count, badge] : values) EXPECT_EQ(shell::badge_value(count), badge) << count;
}

// "mail" stands for number one, so numbering starts at 2. In the second list 2 and 4 are taken and
// "email-3" does not count, which leaves 3.
TEST(MenuEvents, NewWindowTakesTheSmallestFreeNumber) {
    EXPECT_EQ(shell::next_mail_window_label({"mail"}), "mail-2");
    EXPECT_EQ(shell::next_mail_window_label({"mail", "mail-2", "mail-4", "email-3"}), "mail-3");

    // The first event builds "mail" because no window exists, the second finds it and builds
    // "mail-2". The third fails, so only the page log line appears.
    RecordingOperations shell;
    shell::handle_menu_event(shell, "new-window");
    EXPECT_EQ(shell.log, (QStringList{"build mail pending=-"}));
    shell::handle_menu_event(shell, "new-window");
    shell.build_error = "no display";
    shell::handle_menu_event(shell, "new-window");
    EXPECT_EQ(shell.log, (QStringList{"build mail pending=-", "build mail-2",
                                      "page log A new mailbox window could not open: no display"}));
}

// Compose, search and reload go to the focused "mail-2", while "mailbox" focuses "mail" whatever
// has the focus. "version" and the unknown id leave no line, so six events give four.
TEST(MenuEvents, ItemsAimAtTheTargetMailboxWindow) {
    RecordingOperations shell;
    shell.windows = {"mail", "mail-2"};
    shell.focused = "mail-2";
    for (const char* id : {"compose", "search", "reload", "mailbox", "version", "bogus"}) {
        shell::handle_menu_event(shell, id);
    }
    EXPECT_EQ(shell.log, (QStringList{"emit mail-2 zorvik://compose null", "emit mail-2 zorvik://search null",
                                      "reload mail-2", "focus mail "}));

    // Without a focused window the target falls back to "mail", although "mail-2" is still open.
    shell.focused.reset();
    shell.log.clear();
    shell::handle_menu_event(shell, "compose");
    EXPECT_EQ(shell.log, (QStringList{"emit mail zorvik://compose null"}));

    // Without "mail", building it is the whole answer.
    RecordingOperations other;
    // target_mail_window would answer "mail-3" for this state, yet no search event is expected
    // there.
    other.windows = {"mail-3"};
    shell::handle_menu_event(other, "search");
    EXPECT_EQ(other.log, (QStringList{"build mail pending=-"}));
}

}  // namespace
