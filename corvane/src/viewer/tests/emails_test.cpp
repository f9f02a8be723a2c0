#include "viewer/emails.h"

#include <gtest/gtest.h>

namespace {

message::OpenedEmail message(std::string subject, std::vector<std::string> attachment_names = {}) {
    message::OpenedEmail email;
    email.view.subject = std::move(subject);
    for (const std::string& name : attachment_names) {
        email.view.attachments.push_back({name, name.size(), "text/plain"});
        email.files.emplace_back(name.begin(), name.end());
    }
    return email;
}

TEST(Emails, LabelsCountUpFromTheCounter) {
    std::atomic<std::uint32_t> counter{1};
    EXPECT_EQ(viewer::take_email_label(counter), "email-1");
    EXPECT_EQ(viewer::take_email_label(counter), "email-2");
    EXPECT_EQ(counter.load(), 3u);
}

TEST(Emails, ViewsCopiesAndForgetsByLabel) {
    viewer::Emails emails;
    EXPECT_EQ(emails.view("email-1"), nullptr);  // empty store
    emails.store("email-1", message("first"));
    emails.store("email-2", message("second"));
    emails.store("email-2", message("replaced"));
    EXPECT_EQ(emails.view("email-3"), nullptr);  // unknown label
    EXPECT_EQ(emails.view("email-2")->subject, "replaced");

    EXPECT_TRUE(emails.forget("email-1"));
    EXPECT_FALSE(emails.forget("email-1"));
    EXPECT_FALSE(emails.contains("email-1"));
    EXPECT_EQ(emails.view("email-2")->subject, "replaced");  // only its own entry went
}

TEST(Emails, CopiesOneAttachmentOrSaysWhyNot) {
    viewer::Emails emails;
    emails.store("email-1", message("two files", {"a.pdf", "b.txt"}));
    emails.store("email-2", message("no files"));

    const auto second = emails.attachment("email-1", 1);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->name, "b.txt");
    EXPECT_EQ(second->content, (message::Bytes{'b', '.', 't', 'x', 't'}));

    const struct {
        const char* label;
        std::uint64_t index;
        const char* failure;
    } cases[] = {
        {"email-1", 2, "no attachment"},  // index equal to the count
        {"email-2", 0, "no attachment"},
        {"email-9", 0, "no email"},
    };
    for (const auto& c : cases) {
        const auto lookup = emails.attachment(c.label, c.index);
        EXPECT_FALSE(lookup.ok()) << c.label << " " << c.index;
        EXPECT_EQ(lookup.error(), c.failure) << c.label << " " << c.index;
    }
}

}  // namespace
