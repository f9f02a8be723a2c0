/*
 * Checks how raw bytes become an email that can be shown: which reader the leading bytes select,
 * what appears when no message can be made, and how a path becomes display text. Inputs are built
 * in memory and handed over as views, so no mail files are needed. The name given beside the bytes
 * does not select the reader; it becomes the subject of the fallback.
 */
#include "viewer/email_reading.h"

#include <gtest/gtest.h>

namespace {

// The view does not own the text. A temporary string passed here lives until the end of the full
// expression, which covers the call that reads it.
message::ByteView view_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

const std::string signature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

TEST(EmailReading, ChoosesTheReaderByTheFirstEightBytes) {
    using viewer::EmailReader;
    EXPECT_EQ(viewer::choose_reader(view_of(signature)), EmailReader::outlook_message);
    EXPECT_EQ(viewer::choose_reader(view_of(signature + "rest")), EmailReader::outlook_message);
    // Seven bytes are one short of the signature, so a partial match still counts as MIME.
    EXPECT_EQ(viewer::choose_reader(view_of(signature.substr(0, 7))), EmailReader::mime_message);
    EXPECT_EQ(viewer::choose_reader(view_of("")), EmailReader::mime_message);
    EXPECT_EQ(viewer::choose_reader(view_of("X" + signature)), EmailReader::mime_message);
}

TEST(EmailReading, ReadsMimeTextWhateverTheFileIsCalled) {
    const auto email = viewer::read_email_or_fallback(view_of("Subject: Hi\n\nbody\n"), "x.msg");
    EXPECT_EQ(email.view.subject, "Hi");
    EXPECT_EQ(email.view.text, "body\n");
}

TEST(EmailReading, FallsBackWhenNoReaderMakesAMessage) {
    // The second input is 8 + 504 = 512 bytes. Its signature selects the Outlook reader, but only
    // zeros follow, so no message comes out.
    for (const std::string& bytes : {std::string(), signature + std::string(504, '\0')}) {
        const auto email = viewer::read_email_or_fallback(view_of(bytes), "broken.eml");
        EXPECT_EQ(email.view.subject, "broken.eml");
        EXPECT_EQ(email.view.text, "Zorvik Mail could not read this file as an email.");
        EXPECT_EQ(email.view.html, std::nullopt);
        EXPECT_EQ(email.view.date, std::nullopt);
        EXPECT_TRUE(email.view.attachments.empty());
        EXPECT_TRUE(email.files.empty());
        EXPECT_FALSE(email.view.remote_content);
    }
}

TEST(EmailReading, FileNameText) {
    EXPECT_EQ(viewer::file_name_text("/tmp/mail/note.eml"), "note.eml");
    EXPECT_EQ(viewer::file_name_text("/tmp/mail/"), "");
    // E9 followed by a dot is not valid UTF-8, so that single byte becomes EF BF BD, the encoding
    // of U+FFFD.
    EXPECT_EQ(viewer::file_name_text("/tmp/caf\xE9.eml"), "caf\xEF\xBF\xBD.eml");
}

}  // namespace
