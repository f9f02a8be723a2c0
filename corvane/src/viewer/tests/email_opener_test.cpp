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

    // Builds every window it is asked for, unless told to refuse, and records them.
    struct Builder {
        bool refuse = false;
        std::vector<std::pair<QString, QString>> built;
        viewer::BuildViewerWindow function() {
            return [this](const QString& label, const QString& title) {
                if (refuse) return false;
                built.emplace_back(label, title);
                return true;
            };
        }
    };

    QTemporaryDir folder_;
    viewer::Emails emails_;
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
    const auto mime_named_msg = viewer::read_email_file(write("letter.msg", "Subject: Hi\n\nbody\n"));
    ASSERT_TRUE(mime_named_msg);
    EXPECT_EQ(mime_named_msg->view.subject, "Hi");

    // The compound-file signature goes to the Outlook reader, which cannot open
    // this one: the fallback entry, named after the file.
    const std::string signature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    const auto outlook_named_eml = viewer::read_email_file(write("old.eml", signature + std::string(600, '\0')));
    ASSERT_TRUE(outlook_named_eml);
    EXPECT_EQ(outlook_named_eml->view.subject, "old.eml");
    EXPECT_EQ(outlook_named_eml->view.text, unreadable_text);
}

TEST_F(EmailOpener, SkipsWhatIsNoRegularFileAndFallsBackPastTheCap) {
    const std::filesystem::path fifo = std::filesystem::path(folder_.path().toStdString()) / "pipe.eml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(viewer::read_email_file(fifo));  // opened without waiting for a writer
    EXPECT_FALSE(viewer::read_email_file(folder_.path().toStdString()));
    EXPECT_FALSE(viewer::read_email_file("/dev/zero"));
    EXPECT_FALSE(viewer::read_email_file(std::filesystem::path(folder_.path().toStdString()) / "missing.eml"));

    // A sparse file one byte past 256 MiB is not read at all.
    const std::filesystem::path huge = write("huge.eml", "Subject: never read\n\n");
    std::filesystem::resize_file(huge, viewer::max_email_file_bytes + 1);
    const auto fallback = viewer::read_email_file(huge);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->view.subject, "huge.eml");
    EXPECT_EQ(fallback->view.text, unreadable_text);
    EXPECT_TRUE(fallback->files.empty());
}

TEST_F(EmailOpener, UnreadableFilesTakeNoLabel) {
    Builder builder;
    const bool opened = viewer::open_email_viewer(
        {write("one.eml", "Subject: One\n\n1\n"), "/nonexistent/two.eml", write("three.eml", "Subject:\n\n3\n")},
        emails_, builder.function(), counter_);
    EXPECT_TRUE(opened);
    ASSERT_EQ(builder.built.size(), 2u);
    EXPECT_EQ(builder.built[0], std::make_pair(QString("email-1"), QString("One")));
    EXPECT_EQ(builder.built[1], std::make_pair(QString("email-2"), QString("three.eml")));
    EXPECT_EQ(emails_.view("email-1")->subject, "One");
    EXPECT_EQ(emails_.view("email-2")->text, "3\n");

    // A later launch goes on counting.
    viewer::open_email_viewer({write("four.eml", "Subject: Four\n\n4\n")}, emails_, builder.function(), counter_);
    EXPECT_EQ(builder.built.back().first, "email-3");
}

TEST_F(EmailOpener, FalseWhenNoWindowOpens) {
    Builder builder;
    EXPECT_FALSE(viewer::open_email_viewer({}, emails_, builder.function(), counter_));
    EXPECT_FALSE(viewer::open_email_viewer({"/nonexistent/a.eml", folder_.path().toStdString()}, emails_,
                                           builder.function(), counter_));
    EXPECT_EQ(counter_.load(), 1u);

    // A window that cannot be built: false, and its entry stays stored.
    builder.refuse = true;
    EXPECT_FALSE(
        viewer::open_email_viewer({write("a.eml", "Subject: A\n\nA\n")}, emails_, builder.function(), counter_));
    EXPECT_TRUE(emails_.contains("email-1"));
}

}  // namespace
