#include "viewer/email_opener.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

constexpr std::string_view unreadable_text = "Zorvik Mail could not read this file as an email.";

class EmailOpener : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, std::string_view bytes) {
        const std::filesystem::path path = std::filesystem::path(folder_.path().toStdString()) / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Builds every window it is asked for, unless told to refuse, records the
    // windows built and titled, and holds the readings until told to run them.
    struct Windows {
        bool refuse = false;
        std::vector<std::pair<QString, QString>> built;
        std::vector<std::pair<QString, QString>> titled;
        std::vector<std::function<void()>> readings;
        viewer::BuildViewerWindow build() {
            return [this](const QString& label, const QString& title) {
                if (refuse) return false;
                built.emplace_back(label, title);
                return true;
            };
        }
        viewer::TitleViewerWindow title() {
            return [this](const QString& label, const QString& title) { titled.emplace_back(label, title); };
        }
        viewer::RunReading reading() {
            return [this](std::function<void()> work) { readings.push_back(std::move(work)); };
        }
        void read_all() {
            for (auto& work : readings) work();
            readings.clear();
        }
    };

    bool open(const std::vector<std::filesystem::path>& paths, Windows& windows) {
        return viewer::open_email_viewer(paths, emails_, windows.build(), windows.title(), windows.reading(), counter_);
    }

    // The subject a reader receives at once; "waiting" when the reader waits
    // (it is called later, and keeps what it writes to alive).
    std::string stored_subject(const std::string& label) {
        auto subject = std::make_shared<std::string>("waiting");
        emails_->when_stored(label, [subject](std::shared_ptr<const message::EmailView> view) {
            *subject = view ? view->subject : "none";
        });
        return *subject;
    }

    // The stored view of the label; null when it is not stored.
    std::shared_ptr<const message::EmailView> stored_view(const std::string& label) {
        std::shared_ptr<const message::EmailView> stored;
        bool waiting = true;
        emails_->when_stored(label, [&stored, &waiting](std::shared_ptr<const message::EmailView> view) {
            waiting = false;
            stored = std::move(view);
        });
        EXPECT_FALSE(waiting) << label;  // only asked once its reading has run
        return stored;
    }

    QTemporaryDir folder_;
    std::shared_ptr<viewer::Emails> emails_ = std::make_shared<viewer::Emails>();
    std::atomic<std::uint32_t> counter_{1};
};

TEST_F(EmailOpener, TitleIsTheTrimmedSubjectCutAt120Characters) {
    const std::string a120(120, 'a');
    std::string e_acute_120;
    for (int i = 0; i < 120; ++i) e_acute_120 += "\xC3\xA9";
    const struct {
        std::string subject;
        QString title;
    } cases[] = {
        {"  Lunch \t", "Lunch"},
        {a120, QString::fromStdString(a120)},
        {a120 + "b", QString::fromStdString(a120) + QChar(0x2026)},
        {"\xE2\x80\x83" + a120 + "b\xE2\x80\x83", QString::fromStdString(a120) + QChar(0x2026)},
        {e_acute_120, QString::fromUtf8(e_acute_120.data(), 240)},  // 240 bytes, 120 characters
        {"", " note .eml"},                                         // the file name, untouched
        {" \t\xC2\xA0", " note .eml"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(viewer::viewer_title(c.subject, " note .eml"), c.title) << c.subject;
    }
}

TEST_F(EmailOpener, ChoosesTheReaderByContentNotByName) {
    // The compound-file signature goes to the Outlook reader, which cannot open
    // this one: the fallback entry, named after the file.
    const std::string signature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    Windows windows;
    ASSERT_TRUE(open(
        {write("letter.msg", "Subject: Hi\n\nbody\n"), write("old.eml", signature + std::string(600, '\0'))}, windows));
    windows.read_all();
    const auto mime_named_msg = stored_view("email-1");
    ASSERT_TRUE(mime_named_msg);
    EXPECT_EQ(mime_named_msg->subject, "Hi");
    const auto outlook_named_eml = stored_view("email-2");
    ASSERT_TRUE(outlook_named_eml);
    EXPECT_EQ(outlook_named_eml->subject, "old.eml");
    EXPECT_EQ(outlook_named_eml->text, unreadable_text);
}

TEST_F(EmailOpener, SkipsWhatIsNoRegularFileAndFallsBackPastTheCap) {
    const std::filesystem::path fifo = std::filesystem::path(folder_.path().toStdString()) / "pipe.eml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Windows windows;
    // The FIFO is opened without waiting for a writer.
    EXPECT_FALSE(open({fifo, folder_.path().toStdString(), "/dev/zero",
                       std::filesystem::path(folder_.path().toStdString()) / "missing.eml"},
                      windows));
    EXPECT_TRUE(windows.built.empty());
    EXPECT_TRUE(windows.readings.empty());

    // A sparse file one byte past 256 MiB is not read at all.
    const std::filesystem::path huge = write("huge.eml", "Subject: never read\n\n");
    std::filesystem::resize_file(huge, viewer::max_email_file_bytes + 1);
    ASSERT_TRUE(open({huge}, windows));
    windows.read_all();
    const auto fallback = stored_view("email-1");
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->subject, "huge.eml");
    EXPECT_EQ(fallback->text, unreadable_text);
    EXPECT_EQ(emails_->attachment("email-1", 0).error(), "no attachment");
}

TEST_F(EmailOpener, UnreadableFilesTakeNoLabel) {
    Windows windows;
    const bool opened =
        open({write("one.eml", "Subject: One\n\n1\n"), "/nonexistent/two.eml", write("three.eml", "Subject:\n\n3\n")},
             windows);
    EXPECT_TRUE(opened);
    // Built at once under the file's name, titled after the message once it is read.
    using Window = std::pair<QString, QString>;
    EXPECT_EQ(windows.built, (std::vector<Window>{{"email-1", "one.eml"}, {"email-2", "three.eml"}}));
    EXPECT_TRUE(windows.titled.empty());
    windows.read_all();
    EXPECT_EQ(windows.titled, (std::vector<Window>{{"email-1", "One"}, {"email-2", "three.eml"}}));
    EXPECT_EQ(stored_subject("email-1"), "One");
    EXPECT_EQ(stored_subject("email-2"), "");

    // A later launch goes on counting.
    open({write("four.eml", "Subject: Four\n\n4\n")}, windows);
    EXPECT_EQ(windows.built.back().first, "email-3");
}

TEST_F(EmailOpener, ThePageWaitsForAMessageStillBeingRead) {
    Windows windows;
    ASSERT_TRUE(open({write("a.eml", "Subject: A\n\nA\n"), write("b.eml", "Subject: B\n\nB\n")}, windows));
    // The page of email-1 asks before its message is read.
    EXPECT_EQ(stored_subject("email-1"), "waiting");
    std::string answered = "not yet";
    emails_->when_stored("email-1", [&answered](std::shared_ptr<const message::EmailView> view) {
        answered = view ? view->subject : "none";
    });
    // The window of email-2 is closed before its message is read.
    emails_->forget("email-2");
    windows.read_all();
    EXPECT_EQ(answered, "A");
    EXPECT_FALSE(emails_->contains("email-2"));
    EXPECT_EQ(stored_subject("email-2"), "none");
}

TEST_F(EmailOpener, FalseWhenNoWindowOpens) {
    Windows windows;
    EXPECT_FALSE(open({}, windows));
    EXPECT_FALSE(open({"/nonexistent/a.eml", folder_.path().toStdString()}, windows));
    EXPECT_EQ(counter_.load(), 1u);

    // A window that cannot be built: false, and its message is stored all the same.
    windows.refuse = true;
    EXPECT_FALSE(open({write("a.eml", "Subject: A\n\nA\n")}, windows));
    windows.read_all();
    EXPECT_TRUE(emails_->contains("email-1"));
}

}  // namespace
