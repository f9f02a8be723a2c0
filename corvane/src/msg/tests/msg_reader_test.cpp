/*
 * Runs read_msg on whole message files and checks the resulting email: its header fields, body,
 * listed attachments and their bytes. Most tests describe a message with MsgFixture and pass it
 * through read(), which builds the file and unwraps the result; tests about damage call read_msg
 * on patched bytes themselves. The attachment tests rely on view.attachments and files being
 * parallel lists, with pictures shown inside the HTML left out of both. Text expectations are
 * UTF-8, whatever encoding the fixture wrote.
 */
#include "msg/message_properties.h"
#include "msg/msg_reader.h"
#include "msg/text_decoding.h"
#include "msg/tests/msg_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace msg {
namespace {

using testing::attachment_storage;
using testing::bytes_of;
using testing::FileVersion;
using ::testing::HasSubstr;
using testing::MsgFixture;
using ::testing::Not;

namespace tag = msg::tag;
using namespace std::string_view_literals;

// Reports a failed read and goes on with an empty email, because the fatal assertion macros cannot
// be used in a function that returns a value. Callers therefore assert that a list or an optional
// is filled before they index or dereference it.
message::OpenedEmail read(const MsgFixture& fixture) {
    const Bytes file = fixture.build();
    message::ReadResult result = read_msg(file);
    if (!result) {
        ADD_FAILURE() << "the fixture did not read";
        return {};
    }
    return std::move(*result);
}

std::vector<std::string> attachment_names(const message::OpenedEmail& email) {
    std::vector<std::string> names;
    for (const message::AttachmentInfo& attachment : email.view.attachments) {
        names.push_back(attachment.name);
    }
    return names;
}

// The size must be at least 1, since the first byte is overwritten. That byte makes the base64
// form recognisable: 89 5A 5A encodes as "iVpa", which the whole-message test looks for.
Bytes picture(std::size_t size) {
    Bytes bytes(size, 0x5A);
    bytes[0] = 0x89;
    return bytes;
}

// The parameter selects the file version and with it the sector size, so the same message is read
// from 512-byte and 4096-byte sectors.
class MsgReaderVersions : public ::testing::TestWithParam<FileVersion> {};

TEST_P(MsgReaderVersions, ReadsAWholeMessage) {
    const Bytes report = bytes_of("%PDF-1.4 report");
    // At 6,000 bytes this stream is over the 4,096-byte limit for the mini stream, while the
    // report is under it, so one message exercises both kinds of storage.
    const Bytes notes(6000, 'n');
    MsgFixture fixture(GetParam());
    fixture.unicode_property("/", tag::subject, "Quarterly report \xE2\x80\x93 Q3")
        .unicode_property("/", tag::sender_smtp_address, "ann@example.com")
        .unicode_property("/", tag::sender_name, "Ann Example")
        .unicode_property("/", tag::display_to, "Bob; Carol")
        .unicode_property("/", tag::display_cc, "Dave")
        .unicode_property("/", tag::transport_headers,
                          "Received: from a\r\nDate: Tue, 1 Jul 2003 10:52:37 +0200\r\nSubject: x\r\n")
        .binary_property("/", tag::html,
                         bytes_of("<p>Gr\xC3\xBC\xC3\x9F"
                                  "e <img src=\"cid:logo@example\"></p>"))
        .unicode_property("/", tag::body, "plain text that is dropped")
        // Storages written out of order come back in attachment order.
        .attachment(2, notes, "notes.txt", "text/plain")
        .attachment(1, picture(100), "logo.png", "image/png", "<logo@example>")
        .attachment(0, report, "report.pdf", "application/pdf");

    const message::OpenedEmail email = read(fixture);
    EXPECT_EQ(email.view.subject, "Quarterly report \xE2\x80\x93 Q3");
    EXPECT_EQ(email.view.from, "Ann Example <ann@example.com>");
    EXPECT_EQ(email.view.to, "Bob; Carol");
    EXPECT_EQ(email.view.cc, "Dave");
    EXPECT_EQ(email.view.date, "2003-07-01T10:52:37+02:00");
    ASSERT_TRUE(email.view.html);
    EXPECT_THAT(*email.view.html, HasSubstr("Gr\xC3\xBC\xC3\x9F"
                                            "e"));
    // The cid: reference is replaced by the picture's own bytes. The angle brackets around the
    // stored content id are not part of the match, as the HTML names it without them.
    EXPECT_THAT(*email.view.html, HasSubstr("data:image/png;base64,iVpa"));
    EXPECT_THAT(*email.view.html, Not(HasSubstr("cid:")));
    // An HTML body takes the place of the plain text, even though the message has both.
    EXPECT_EQ(email.view.text, std::nullopt);
    EXPECT_FALSE(email.view.remote_content);
    // Three attachments were written, but the logo is shown in the HTML and so is not listed. The
    // remaining two follow their storage numbers, 0 and then 2, not the order of writing.
    ASSERT_EQ(email.view.attachments.size(), 2u);
    EXPECT_EQ(email.view.attachments[0], (message::AttachmentInfo{"report.pdf", report.size(), "application/pdf"}));
    EXPECT_EQ(email.view.attachments[1], (message::AttachmentInfo{"notes.txt", notes.size(), "text/plain"}));
    EXPECT_EQ(email.files, (std::vector<message::Bytes>{report, notes}));
}

INSTANTIATE_TEST_SUITE_P(Versions, MsgReaderVersions, ::testing::Values(FileVersion::Version3, FileVersion::Version4));

TEST(MsgReader, BytesThatDoNotOpenGiveNothing) {
    Bytes truncated = MsgFixture().unicode_property("/", tag::subject, "s").build();
    // One byte less than the 512-byte header.
    truncated.resize(511);
    EXPECT_EQ(read_msg(truncated), std::nullopt);
    Bytes bad_version = MsgFixture().unicode_property("/", tag::subject, "s").build();
    // Byte 26 is the low byte of the header's major version; the fixture writes 3 or 4 there.
    bad_version[26] = 5;
    EXPECT_EQ(read_msg(bad_version), std::nullopt);
}

TEST(MsgReader, CompoundFileWithoutMessagePropertiesGivesAnEmptyMessage) {
    // A valid compound file with none of the expected properties is still a successful read, so
    // other document types give an empty email and not std::nullopt.
    const message::OpenedEmail email = read(MsgFixture().stream("WordDocument", bytes_of("not a message")));
    EXPECT_EQ(email, message::OpenedEmail{});
}

TEST(MsgReader, SenderRules) {
    struct Case {
        const char* name;
        std::optional<std::string> smtp_address;
        std::optional<std::string> email_address;
        std::optional<std::string> sender_name;
        std::string expected;
    };
    const Case cases[] = {
        {"smtp address and name", "ann@example.com", "/O=EXCHANGE/CN=ANN", "Ann", "Ann <ann@example.com>"},
        {"fallback address", {}, "bob@example.com", {}, "bob@example.com"},
        {"fallback without @ leaves the name", {}, "/O=EXCHANGE/CN=BOB", "Bob", "Bob"},
        {"smtp without @ blocks the fallback", "/O=EXCHANGE/CN=CAROL", "carol@example.com", "Carol", "Carol"},
        {"smtp without @ and no name", "/O=EXCHANGE/CN=CAROL", "carol@example.com", {}, ""},
        {"blank smtp falls back", "   ", "dave@example.com", {}, "dave@example.com"},
        {"name equals address", "eve@example.com", {}, "eve@example.com", "eve@example.com"},
        {"nothing", {}, {}, {}, ""},
    };
    for (const Case& test : cases) {
        MsgFixture fixture;
        // Keeps an entry in the file for the row that sets no sender property.
        fixture.stream("placeholder", {});
        if (test.smtp_address) {
            fixture.unicode_property("/", tag::sender_smtp_address, *test.smtp_address);
        }
        if (test.email_address) {
            // Written as 8-bit text while the other two are UTF-16, so rows with several values
            // also mix both forms in one message.
            fixture.string8_property("/", tag::sender_email_address, *test.email_address);
        }
        if (test.sender_name) {
            fixture.unicode_property("/", tag::sender_name, *test.sender_name);
        }
        EXPECT_EQ(read(fixture).view.from, test.expected) << test.name;
    }
}

// Items saved in the non-Unicode format: every 8-bit text, an attachment's name included,
// reads in the item's code page.
TEST(MsgReader, EightBitItemsReadInTheirCodePage) {
    MsgFixture western;
    // The sv suffix keeps the subject's closing zero in the bytes, so the reader has a terminator
    // to drop. No UTF-16 form of these texts is written, as it would be preferred to the 8-bit
    // one.
    western.integer_property(tag::message_code_page, 1252)
        .string8_property("/", tag::subject,
                          "Un sujet bien d\xE9"
                          "fini \xC0\xE9roport ma\xF1"
                          "ana\0"sv)
        .string8_property("/", tag::sender_name, "Ren\xE9 L\xE9vesque\0")
        .string8_property("/", tag::sender_smtp_address, "rene@example.com\0")
        .string8_property("/", tag::display_to, "Fran\xE7oise\0")
        .string8_property("/", tag::body, "Voil\xE0 le r\xE9sum\xE9.\0")
        .attachment(0, bytes_of("x"));
    // attachment() writes names as UTF-16, so it was called without one and the 8-bit name is
    // added here.
    western.string8_property(attachment_storage(0), tag::attach_long_filename, "r\xE9sum\xE9.txt\0");
    const message::OpenedEmail french = read(western);
    EXPECT_EQ(french.view.subject,
              "Un sujet bien d\xC3\xA9"
              "fini \xC3\x80\xC3\xA9roport ma\xC3\xB1"
              "ana");
    EXPECT_EQ(french.view.from, "Ren\xC3\xA9 L\xC3\xA9vesque <rene@example.com>");
    EXPECT_EQ(french.view.to, "Fran\xC3\xA7oise");
    EXPECT_EQ(french.view.text, "Voil\xC3\xA0 le r\xC3\xA9sum\xC3\xA9.");
    EXPECT_EQ(attachment_names(french), std::vector<std::string>{"r\xC3\xA9sum\xC3\xA9.txt"});

    // No code page property: the Japanese locale's code page, 932.
    MsgFixture japanese_item;
    // The subject needs the locale's code page, while the recipient is UTF-16 in the same item and
    // must not be affected by it.
    japanese_item.integer_property(tag::message_locale_id, 1041)
        .string8_property("/", tag::subject,
                          "\x93\xFA\x96{\x8C\xEA Non Unicode \x83^\x83"
                          "C\x83g\x83\x8B\0"sv)
        .unicode_property("/", tag::display_to, "\xE5\xB1\xB1\xE7\x94\xB0");
    const message::OpenedEmail japanese = read(japanese_item);
    EXPECT_EQ(japanese.view.subject,
              "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E Non Unicode "
              "\xE3\x82\xBF\xE3\x82\xA4\xE3\x83\x88\xE3\x83\xAB");
    EXPECT_EQ(japanese.view.to, "\xE5\xB1\xB1\xE7\x94\xB0") << "the UTF-16 form is read as before";
}

TEST(MsgReader, MessageWithoutTransportHeadersHasNoDate) {
    // A missing date is std::nullopt, but missing recipients are empty strings.
    const message::OpenedEmail email = read(MsgFixture().unicode_property("/", tag::subject, "draft"));
    EXPECT_EQ(email.view.date, std::nullopt);
    EXPECT_EQ(email.view.to, "");
    EXPECT_EQ(email.view.cc, "");
}

TEST(HtmlFromBytes, DropsOneTrailingNulAndFallsBackToLatin1) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string expected;
    };
    // The first two rows give their lengths because a plain literal would end at its first zero.
    // Bytes that are not valid UTF-8 are read as Latin-1 throughout, each byte becoming the code
    // point of the same number: E9 gives C3 A9, and 80 gives C2 80, not the euro sign that code
    // page 1252 has there.
    const Case cases[] = {
        {"utf-8 with nul", bytes_of(std::string_view("<b>\xC3\xA9</b>\0", 10)), "<b>\xC3\xA9</b>"},
        {"two nuls keep one", bytes_of(std::string_view("ab\0\0", 4)), std::string("ab\0", 3)},
        {"latin-1", {0x43, 0x61, 0x66, 0xE9}, "Caf\xC3\xA9"},
        {"c1 controls stay code points", {0x80, 0x9F}, "\xC2\x80\xC2\x9F"},
        {"only a nul", {0x00}, ""},
        {"empty", {}, ""},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(html_from_bytes(test.bytes), test.expected) << test.name;
    }
}

TEST(MsgReader, HtmlBodyForms) {
    // HTML stored as binary: the lone E9 is not valid UTF-8, so this goes through the Latin-1
    // fallback.
    const message::OpenedEmail latin1 =
        read(MsgFixture().binary_property("/", tag::html, {'<', 'p', '>', 'C', 'a', 'f', 0xE9, 0}));
    ASSERT_TRUE(latin1.view.html);
    EXPECT_THAT(*latin1.view.html, HasSubstr("Caf\xC3\xA9"));

    // The same tag stored as text is accepted as HTML too, and it also displaces the plain body.
    const message::OpenedEmail text_form = read(MsgFixture()
                                                    .unicode_property("/", tag::html, "<p>from the text form</p>")
                                                    .unicode_property("/", tag::body, "dropped"));
    ASSERT_TRUE(text_form.view.html);
    EXPECT_THAT(*text_form.view.html, HasSubstr("from the text form"));
    EXPECT_EQ(text_form.view.text, std::nullopt);

    // What counts is that the HTML stream exists. With length 0 it gives an empty HTML body, and
    // the plain text is still dropped.
    const message::OpenedEmail empty_html =
        read(MsgFixture().binary_property("/", tag::html, {}).unicode_property("/", tag::body, "dropped too"));
    EXPECT_EQ(empty_html.view.html, std::optional<std::string>(""));
    EXPECT_EQ(empty_html.view.text, std::nullopt);

    // With no HTML in any form the plain text is returned unchanged, its line break included.
    const message::OpenedEmail text_only = read(MsgFixture().unicode_property("/", tag::body, "Just text.\r\n"));
    EXPECT_EQ(text_only.view.html, std::nullopt);
    EXPECT_EQ(text_only.view.text, "Just text.\r\n");
    EXPECT_FALSE(text_only.view.remote_content);
}

TEST(MsgReader, AttachmentsWithoutDataOrNamesFollowTheRules) {
    MsgFixture fixture;
    // Number 0 is an attached message: its data is a storage, so it is passed over.
    fixture.storage(attachment_storage(0) + "/__substg1.0_3701000D/__properties_version1.0")
        .unicode_property(attachment_storage(0), 0x3707, "forwarded.msg")
        .binary_property(attachment_storage(1), tag::attach_data, bytes_of("abc"))
        .binary_property(attachment_storage(2), tag::attach_data, {})
        .unicode_property(attachment_storage(2), tag::attach_filename, "EMPTY.TXT")
        .binary_property(attachment_storage(3), tag::attach_data, bytes_of("x"))
        // Not attachment storages: the prefix in capitals, a stream, a nested storage.
        .binary_property("/__ATTACH_VERSION1.0_#00000004", tag::attach_data, bytes_of("no"))
        .stream("__attach_version1.0_#00000005", bytes_of("no"))
        .binary_property("/__substg1.0_3701000D/__attach_version1.0_#00000000", tag::attach_data, bytes_of("no"))
        // The prefix alone is one.
        .binary_property("/__attach_version1.0_#", tag::attach_data, bytes_of("bare"));
    const message::OpenedEmail email = read(fixture);
    // Default names use the position in the list, not the storage number. The bare prefix is
    // position 1, storage 1 is position 2, storage 2 has its own short name but still uses up
    // position 3, and storage 3 becomes "Attachment 4".
    EXPECT_EQ(attachment_names(email),
              (std::vector<std::string>{"Attachment 1", "Attachment 2", "EMPTY.TXT", "Attachment 4"}))
        << "the bare prefix sorts first, being shortest; only listed entries are counted";
    ASSERT_EQ(email.view.attachments.size(), 4u);
    // The type used when an attachment names none.
    EXPECT_EQ(email.view.attachments[0].mime, "application/octet-stream");
    EXPECT_EQ(email.files[0], bytes_of("bare"));
    EXPECT_EQ(email.view.attachments[1].size, 3u);
    EXPECT_EQ(email.view.attachments[2].size, 0u) << "an empty data stream is listed";
}

TEST(MsgReader, InlinePictures) {
    const std::string html = "<p><img src=\"cid:one@x\"><img src=\"cid:two@x\"><img src=\"cid:big@x\"></p>";
    MsgFixture fixture;
    // The ids of attachments 0 and 1 are stored with and without angle brackets, and both match
    // their references. Number 3 repeats the id one@x with its type in capitals and stays in the
    // list. Number 5 is one byte over 5 MiB (5,242,880), so it is listed although the HTML refers
    // to it. Number 2 has no name and becomes "Attachment 1", because the two embedded pictures
    // before it take no number.
    fixture.binary_property("/", tag::html, bytes_of(html))
        .attachment(0, picture(10), "one.png", "image/png", "<one@x>")
        .attachment(1, picture(10), "", "image/gif", "two@x")
        .attachment(2, bytes_of("file"))
        .attachment(3, picture(10), "caps.png", "IMAGE/PNG", "<one@x>")
        .attachment(4, picture(10), "unused.png", "image/png", "<unreferenced@x>")
        .attachment(5, picture(5'242'881), "big.png", "image/png", "<big@x>");
    const message::OpenedEmail email = read(fixture);
    EXPECT_EQ(attachment_names(email), (std::vector<std::string>{"Attachment 1", "caps.png", "unused.png", "big.png"}))
        << "inline pictures are not counted, and a picture too large to embed is listed";
    ASSERT_TRUE(email.view.html);
    EXPECT_THAT(*email.view.html, HasSubstr("data:image/png;base64,"));
    EXPECT_THAT(*email.view.html, HasSubstr("data:image/gif;base64,"));
    EXPECT_EQ(email.files.size(), 4u);
    // The oversized picture comes back whole as a file; the limit concerns embedding alone.
    EXPECT_EQ(email.files[3].size(), 5'242'881u);
}

TEST(MsgReader, PicturesAreListedWithoutAMatchingHtmlReference) {
    // Reads a message with one picture, a@x, and the given HTML, or no HTML stream for
    // std::nullopt. An empty result means that the picture was embedded.
    const auto listed_names = [](std::optional<std::string> html) {
        MsgFixture fixture;
        if (html) {
            fixture.binary_property("/", tag::html, bytes_of(*html));
        }
        fixture.attachment(0, picture(10), "a.png", "image/png", "<a@x>");
        return attachment_names(read(fixture));
    };
    EXPECT_TRUE(listed_names("<img src=\"cid:a@x\">").empty());
    EXPECT_EQ(listed_names(std::nullopt), std::vector<std::string>{"a.png"});
    // The scheme is matched in lower case, so "CID:" embeds nothing and the picture stays
    // reachable through the list.
    EXPECT_EQ(listed_names("<img src=\"CID:a@x\">"), std::vector<std::string>{"a.png"});
}

TEST(MsgReader, PicturesTheCleanedHtmlDoesNotShowAreListed) {
    // The second picture's only reference is inside a comment, which the cleaner removes.
    const std::string html = "<img src=\"cid:shown@x\"><!-- <img src=\"cid:hidden@x\"> -->";
    MsgFixture fixture;
    // Neither picture has a name, so the different sizes, 10 and 12 bytes, tell which of them was
    // listed.
    fixture.binary_property("/", tag::html, bytes_of(html))
        .attachment(0, picture(10), "", "image/png", "<shown@x>")
        .attachment(1, picture(12), "", "image/png", "<hidden@x>")
        .attachment(2, bytes_of("file"));
    const message::OpenedEmail email = read(fixture);
    ASSERT_TRUE(email.view.html);
    EXPECT_THAT(*email.view.html, HasSubstr("data:image/png;base64,"));
    EXPECT_THAT(*email.view.html, Not(HasSubstr("hidden")));
    // Going by the references in the raw HTML would drop the second picture from both places: not
    // shown, since its reference is removed, and not listed either.
    EXPECT_EQ(email.view.attachments,
              (std::vector<message::AttachmentInfo>{{"Attachment 1", 12, "image/png"},
                                                    {"Attachment 2", 4, "application/octet-stream"}}))
        << "the unshown picture is listed and counted; the shown one is not";
    EXPECT_EQ(email.files, (std::vector<message::Bytes>{picture(12), bytes_of("file")}));
}

TEST(MsgReader, NumbersSortAsHexadecimalNames) {
    MsgFixture fixture;
    // Written out of order on purpose. Storage names hold eight hexadecimal digits, so 9 is
    // "00000009" and 10 is "0000000A"; as text the first sorts before the second, which keeps
    // numeric order.
    for (const unsigned number : {10u, 9u, 11u, 0u}) {
        fixture.attachment(number, bytes_of("x"), "file" + std::to_string(number));
    }
    EXPECT_EQ(attachment_names(read(fixture)), (std::vector<std::string>{"file0", "file9", "file10", "file11"}));
}

TEST(MsgReader, DamagedStreamLosesOnlyItsProperty) {
    // 9,000 bytes is above the mini stream limit, so the stream has its own chain of 18 sectors in
    // the allocation table, and its start field can be looked up there.
    const Bytes large(9000, 'L');
    Bytes file = MsgFixture()
                     .unicode_property("/", tag::subject, "still here")
                     .attachment(0, large, "damaged.bin")
                     .attachment(1, bytes_of("fine"), "fine.txt")
                     .build();
    const testing::FixtureLayout layout(file);
    const std::uint32_t entry = layout.entry_index("__substg1.0_37010102");  // the first one is attachment 0's
    const std::uint32_t start = testing::get_u32(file, layout.entry_offset(entry) + testing::entry_start);
    // The first sector's link now points to itself, so the chain never reaches a second sector or
    // an end mark.
    testing::put_u32(file, layout.fat_entry_offset(start), start);
    const message::ReadResult email = read_msg(file);
    ASSERT_TRUE(email);
    EXPECT_EQ(email->view.subject, "still here");
    // The attachment whose data cannot be read is left out, although its name is intact; the
    // subject and the other attachment are unaffected.
    EXPECT_EQ(attachment_names(*email), std::vector<std::string>{"fine.txt"});
}

TEST(MsgReader, ThousandsOfChainsBrokenAtTheirEndReadInLinearTime) {
    // 4,000 attachment streams that each claim a chain of 12 MiB and a sector more: each read
    // used to walk (and, for the loop, sort) that whole chain before it failed, which took
    // some 5 seconds for this file of 26 MB, and hours for one of 256 MiB.
    const Bytes file = testing::broken_chains_message(12u << 20, 4000);
    // Taken after the file is built, so that only read_msg is timed, and from a clock that
    // adjustments of the system time do not move.
    const auto start = std::chrono::steady_clock::now();
    const message::ReadResult email = read_msg(file);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(email);
    EXPECT_EQ(email->view.subject, "Broken chains");
    // Not one of the 4,000 claimed sizes can be met, so no attachment is listed, while the subject
    // shows that the rest of the message was read.
    EXPECT_TRUE(email->view.attachments.empty());
    EXPECT_LT(elapsed, std::chrono::seconds(3));
}

}  // namespace
}  // namespace msg
