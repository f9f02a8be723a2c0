/*
 * Exercises a store that keeps opened emails by label, with lookups that answer at once, lookups
 * that wait, and copies of attachments. A label is unknown, expected or stored: expect() makes
 * readers wait, store_expected() hands them the message, and forget() ends their wait with null.
 * The helpers register a callback through when_stored() and record what it received, so a test can
 * tell a reader that is still waiting from one that was told there is no email.
 */
#include "viewer/emails.h"

#include <gtest/gtest.h>

namespace {

// Gives each attachment its own name as content, so the bytes of a copy show which attachment it
// came from. The view's list and the files are filled in step because one index addresses both.
message::OpenedEmail message(std::string subject, std::vector<std::string> attachment_names = {}) {
    message::OpenedEmail email;
    email.view.subject = std::move(subject);
    for (const std::string& name : attachment_names) {
        email.view.attachments.push_back({name, name.size(), "text/plain"});
        email.files.emplace_back(name.begin(), name.end());
    }
    return email;
}

// What a reader of the label's view receives at once; "waiting" when it is not called yet.
struct Received {
    // Needed beside the pointer, which is null both before the callback runs and after it was
    // called with null.
    bool called = false;
    std::shared_ptr<const message::EmailView> view;
};

std::shared_ptr<Received> read_view(viewer::Emails& emails, const std::string& label) {
    auto received = std::make_shared<Received>();
    // The callback shares ownership of the record because it may run after this function has
    // returned, when the message arrives or its label is forgotten.
    emails.when_stored(label, [received](std::shared_ptr<const message::EmailView> view) {
        received->called = true;
        received->view = std::move(view);
    });
    return received;
}

std::string subject_now(viewer::Emails& emails, const std::string& label) {
    const auto received = read_view(emails, label);
    if (!received->called) return "waiting";
    return received->view ? received->view->subject : "none";
}

TEST(Emails, LabelsCountUpFromTheCounter) {
    std::atomic<std::uint32_t> counter{1};
    EXPECT_EQ(viewer::take_email_label(counter), "email-1");
    EXPECT_EQ(viewer::take_email_label(counter), "email-2");
    // Taking a label uses the current value and then adds one, so labels 1 and 2 leave the counter
    // at 3.
    EXPECT_EQ(counter.load(), 3u);
}

TEST(Emails, ViewsCopiesAndForgetsByLabel) {
    viewer::Emails emails;
    EXPECT_EQ(subject_now(emails, "email-1"), "none");  // empty store
    emails.store("email-1", message("first"));
    emails.store("email-2", message("second"));
    // Storing under a label already in use replaces its message.
    emails.store("email-2", message("replaced"));
    EXPECT_EQ(subject_now(emails, "email-3"), "none");  // unknown label
    EXPECT_EQ(subject_now(emails, "email-2"), "replaced");

    EXPECT_TRUE(emails.forget("email-1"));
    // The first call removed the entry, so the second has nothing to remove and returns false.
    EXPECT_FALSE(emails.forget("email-1"));
    EXPECT_FALSE(emails.contains("email-1"));
    EXPECT_EQ(subject_now(emails, "email-2"), "replaced");  // only its own entry went
}

TEST(Emails, ReadersOfAnExpectedLabelWaitForItsMessage) {
    viewer::Emails emails;
    emails.expect("email-1");
    emails.expect("email-2");
    const auto first = read_view(emails, "email-1");
    const auto second = read_view(emails, "email-1");
    const auto closed = read_view(emails, "email-2");
    EXPECT_FALSE(first->called);
    // An expected label does not count as contained until its message is stored.
    EXPECT_FALSE(emails.contains("email-1"));
    EXPECT_EQ(emails.attachment("email-1", 0).error(), "no email");  // nothing to save yet

    EXPECT_TRUE(emails.store_expected("email-1", message("read", {"a.pdf"})));
    ASSERT_TRUE(first->called && second->called);
    EXPECT_EQ(first->view->subject, "read");
    EXPECT_EQ(first->view, second->view);  // one stored message, shared
    EXPECT_EQ(subject_now(emails, "email-1"), "read");
    EXPECT_TRUE(emails.attachment("email-1", 0).ok());

    // The window closed while its message was read: its reader hears null, and
    // the message that arrives after is dropped, not kept for nobody.
    EXPECT_FALSE(emails.forget("email-2"));
    // The waiting callback ran although forget() returned false; that result tells whether a
    // stored message was removed, not whether anyone was waiting.
    EXPECT_TRUE(closed->called);
    EXPECT_EQ(closed->view, nullptr);
    EXPECT_FALSE(emails.store_expected("email-2", message("late")));
    EXPECT_FALSE(emails.contains("email-2"));
    EXPECT_EQ(subject_now(emails, "email-2"), "none");

    // Only an expected label takes a message that way.
    EXPECT_FALSE(emails.store_expected("email-9", message("never expected")));
    EXPECT_FALSE(emails.contains("email-9"));
}

TEST(Emails, CopiesOneAttachmentOrSaysWhyNot) {
    viewer::Emails emails;
    emails.store("email-1", message("two files", {"a.pdf", "b.txt"}));
    emails.store("email-2", message("no files"));

    const auto second = emails.attachment("email-1", 1);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->name, "b.txt");
    EXPECT_EQ(second->content, (message::Bytes{'b', '.', 't', 'x', 't'}));

    // Valid indexes end one below the count: with two files index 2 fails, and with no files index
    // 0 already does. A label without a message gives a different error, so callers can tell the
    // two apart.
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
