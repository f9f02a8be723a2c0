/*
 * Checks how text, raw bytes and dates are taken out of a message file. The stream tests build a
 * compound file in memory with MsgFixture, open it with CompoundFile::open and compare what the
 * read functions return; the rest call one function on literal input. Cases sit in tables, and a
 * row's name or input goes into the failure message, since the loop alone would not tell which row
 * failed. Many rows turn on the difference between std::nullopt and an empty value.
 */
#include "msg/code_page.h"
#include "msg/message_properties.h"
#include "msg/transport_date.h"
#include "msg/tests/msg_fixture.h"

#include <gtest/gtest.h>

#include <optional>

namespace msg {
namespace {

using testing::bytes_of;
using testing::MsgFixture;

// Tag and type become four upper-case hexadecimal digits each, so 0x0037 with 0x001F ends in
// "0037001F". Slashes at the end of the storage path are dropped before one is added, which is why
// "" and "/" give the same name.
TEST(PropertyStreamName, JoinsStoragePathTagAndType) {
    struct Case {
        std::string_view storage;
        std::uint16_t tag;
        std::uint16_t type;
        std::string_view expected;
    };
    const Case cases[] = {
        {"/", 0x0037, 0x001F, "/__substg1.0_0037001F"},
        {"/", 0x5D01, 0x001F, "/__substg1.0_5D01001F"},
        {"/", 0x0C1F, 0x001E, "/__substg1.0_0C1F001E"},
        {"", 0x0037, 0x001F, "/__substg1.0_0037001F"},
        {"/__attach_version1.0_#00000000", 0x3701, 0x0102, "/__attach_version1.0_#00000000/__substg1.0_37010102"},
        {"/__attach_version1.0_#00000000//", 0x3701, 0x0102, "/__attach_version1.0_#00000000/__substg1.0_37010102"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(property_stream_name(test.storage, test.tag, test.type), test.expected) << test.storage;
    }
}

// Takes int so that tables can mix numbers and characters without a cast on each; a value above
// 255 would keep its low byte.
Bytes raw(std::initializer_list<int> values) {
    Bytes bytes;
    for (const int value : values) {
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// For the two streams, std::nullopt means that the stream is not written, while empty Bytes means
// a stream of length 0. The rows depend on that difference: an empty UTF-16 stream still hides the
// 8-bit one.
struct StringCase {
    const char* name;
    std::optional<Bytes> unicode;
    std::optional<Bytes> string8;
    std::optional<std::string> expected;
};

TEST(StringProperty, DecodesAndCleansText) {
    // Malformed input costs one U+FFFD per bad piece. D800 before 0041 gives U+FFFD and then "A",
    // while D83D DE00 is a valid pair and gives U+1F600. In the 8-bit row, E0 cannot be followed
    // by 80, so each gets its own mark; F0 9F 98 is a valid start cut short by "B" and gets a
    // single one.
    const StringCase cases[] = {
        {"utf16 with terminator", raw({0x48, 0, 0x69, 0, 0, 0}), {}, "Hi"},
        {"odd last byte ignored", raw({0x48, 0, 0x69, 0, 0}), {}, "Hi"},
        {"high surrogate before a letter",
         raw({0x00, 0xD8, 0x41, 0}),
         {},
         "\xEF\xBF\xBD"
         "A"},
        {"lone low surrogate", raw({0x00, 0xDC}), {}, "\xEF\xBF\xBD"},
        {"surrogate pair", raw({0x3D, 0xD8, 0x00, 0xDE}), {}, "\xF0\x9F\x98\x80"},
        {"utf16 blank wins over 8-bit", raw({0x20, 0, 0, 0}), bytes_of("text"), std::nullopt},
        {"utf16 empty wins over 8-bit", Bytes{}, bytes_of("text"), std::nullopt},
        {"utf16 single byte wins over 8-bit", raw({0x41}), bytes_of("text"), std::nullopt},
        {"8-bit latin-1 gives replacement", {}, raw({0x43, 0x61, 0x66, 0xE9}), "Caf\xEF\xBF\xBD"},
        {"8-bit maximal subparts",
         {},
         raw({0xE0, 0x80, 0x41, 0xF0, 0x9F, 0x98, 0x42}),
         "\xEF\xBF\xBD\xEF\xBF\xBD"
         "A\xEF\xBF\xBD"
         "B"},
        {"8-bit utf-8 kept",
         {},
         bytes_of("Gr\xC3\xBC\xC3\x9F"
                  "e"),
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"neither stream", {}, {}, std::nullopt},
        {"blanks kept, trailing nulls dropped", {}, raw({' ', 'a', ' ', 0, 0}), " a "},
        {"inner null kept", {}, raw({'a', 0, 'b'}), std::string("a\0b", 3)},
        {"only unicode white space", {}, bytes_of("\xC2\xA0\xE3\x80\x80\t"), std::nullopt},
    };
    for (const StringCase& test : cases) {
        MsgFixture fixture;
        // Gives the file an entry even in the row that writes neither text stream.
        fixture.stream("other", bytes_of("keeps the file valid"));
        if (test.unicode) {
            fixture.stream("__substg1.0_0037001F", *test.unicode);
        }
        if (test.string8) {
            fixture.stream("__substg1.0_0037001E", *test.string8);
        }
        const Bytes file_bytes = fixture.build();
        const auto file = CompoundFile::open(file_bytes);
        ASSERT_TRUE(file) << test.name;
        EXPECT_EQ(read_msg_string_property(file.value(), "/", 0x0037, std::nullopt), test.expected) << test.name;
    }
}

// An item's 8-bit texts are read in the code page it names, or through its locale.
TEST(StringProperty, DecodesEightBitTextInTheItemsCodePage) {
    // Here chosen is the code page expected from the message's properties, and expected is the
    // UTF-8 text that reading with it must give.
    struct Case {
        const char* name;
        std::optional<std::uint32_t> code_page;
        std::optional<std::uint32_t> locale_id;
        std::string_view bytes;
        CodePage chosen;
        std::string expected;
    };
    // Literals are split where a hexadecimal escape meets a letter such as "f" or "C", which the
    // escape would otherwise swallow. In the Japanese row "{", "^", "C" and "g" are second bytes
    // of two-byte characters: 96 7B is one character. Numbers that cannot be used for 8-bit text,
    // such as 12345 and 1200, are still returned as chosen; the fallback to UTF-8 shows in the
    // decoded text.
    const Case cases[] = {
        {"Western European",
         1252,
         {},
         "Un sujet bien d\xE9"
         "fini \xC0\xE9roport ma\xF1"
         "ana \x80",
         1252,
         "Un sujet bien d\xC3\xA9"
         "fini \xC3\x80\xC3\xA9roport ma\xC3\xB1"
         "ana \xE2\x82\xAC"},
        {"code page wins over the locale", 1251, 1041, "\xCE\xF2\xF7\xB8\xF2", 1251,
         "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82"},
        {"Japanese locale without a code page",
         {},
         1041,
         "\x93\xFA\x96{\x8C\xEA Non Unicode \x83^\x83"
         "C\x83g\x83\x8B",
         932,
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E Non Unicode "
         "\xE3\x82\xBF\xE3\x82\xA4\xE3\x83\x88\xE3\x83\xAB"},
        {"undefined double-byte sequence", 932, {}, "a\x82\xFF", 932, "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"unknown code page reads UTF-8", 12345, {}, "Caf\xE9 \xC3\xA9", 12345, "Caf\xEF\xBF\xBD \xC3\xA9"},
        {"UTF-16 is no 8-bit code page", 1200, {}, "Caf\xE9", 1200, "Caf\xEF\xBF\xBD"},
        {"UTF-8 code page", 65001, {}, "Caf\xC3\xA9 \xE9", 65001, "Caf\xC3\xA9 \xEF\xBF\xBD"},
        {"Unicode-only locale reads UTF-8", {}, 1081, "Caf\xE9", std::nullopt, "Caf\xEF\xBF\xBD"},
        {"unknown locale reads UTF-8", {}, 0x7FFF, "Caf\xE9", std::nullopt, "Caf\xEF\xBF\xBD"},
        {"neither reads UTF-8", {}, {}, "Caf\xE9", std::nullopt, "Caf\xEF\xBF\xBD"},
    };
    for (const Case& test : cases) {
        MsgFixture fixture;
        fixture.string8_property("/", 0x0037, test.bytes);
        if (test.code_page) {
            fixture.integer_property(0x3FFD, *test.code_page);
        }
        if (test.locale_id) {
            fixture.integer_property(0x3FF1, *test.locale_id);
        }
        const Bytes file_bytes = fixture.build();
        const auto file = CompoundFile::open(file_bytes);
        ASSERT_TRUE(file) << test.name;
        // The result goes straight into the read below, so a row covers both the choice and the
        // decoding.
        const CodePage chosen = message_code_page(file.value());
        EXPECT_EQ(chosen, test.chosen) << test.name;
        EXPECT_EQ(read_msg_string_property(file.value(), "/", 0x0037, chosen), test.expected) << test.name;
    }
}

TEST(CodePage, FollowsTheLocalesScript) {
    // 2074 and 3098 are 0x081A and 0x0C1A: their low ten bits, the primary language, are equal,
    // yet the code pages differ. 1028 and 2052 are such a pair too, so a lookup by language alone
    // would fail here.
    const std::pair<std::uint32_t, CodePage> cases[] = {
        {1033, 1252},       // English
        {1029, 1250},       // Czech
        {2074, 1250},       // Serbian in Latin letters
        {3098, 1251},       // Serbian in Cyrillic
        {1055, 1254},       // Turkish
        {2052, 936},        // Chinese, simplified
        {1028, 950},        // Chinese, traditional
        {1042, 949},        // Korean
        {1025, 1256},       // Arabic
        {0, std::nullopt},  // none
    };
    for (const auto& [locale_id, code_page] : cases) {
        EXPECT_EQ(ansi_code_page(locale_id), code_page) << locale_id;
    }
}

TEST(PropertyStream, ReadsEmptyAndLargeStreamsWhole) {
    // 1.5 MiB takes 3,072 sectors of 512 bytes. The pattern repeats every 253 bytes, which does
    // not divide the sector size, so each sector starts 6 steps further on and a skipped or
    // repeated sector shows up in the comparison.
    Bytes large(1536 * 1024);
    for (std::size_t index = 0; index < large.size(); ++index) {
        large[index] = static_cast<std::uint8_t>(index % 253);
    }
    const Bytes file_bytes = MsgFixture()
                                 .binary_property("/", 0x1013, {})
                                 .binary_property(testing::attachment_storage(0), 0x3701, large)
                                 .build();
    const auto file = CompoundFile::open(file_bytes);
    ASSERT_TRUE(file);
    // A stream of length 0 is found and gives empty Bytes; the absent 0x1000 below gives
    // std::nullopt.
    EXPECT_EQ(read_msg_property_stream(file.value(), "/", 0x1013, 0x0102), Bytes{});
    EXPECT_EQ(read_msg_property_stream(file.value(), testing::attachment_storage(0), 0x3701, 0x0102), large);
    EXPECT_EQ(read_msg_property_stream(file.value(), "/", 0x1000, 0x0102), std::nullopt);
    EXPECT_EQ(read_msg_property_stream(file.value(), testing::attachment_storage(0), 0x1013, 0x0102), std::nullopt)
        << "a storage is not read as a stream";
}

TEST(TransportDate, TakesTheFirstDateLine) {
    struct Case {
        const char* headers;
        std::optional<std::string> expected;
    };
    // The name must start the line and be followed by a colon, in upper or lower case. A Date line
    // with no value is passed over, so the 2 July line after it is used; one with an unreadable
    // value ends the search, and the good line after it is not tried. An offset of +0000 is
    // written as "Z".
    const Case cases[] = {
        {"Received: from x\r\nDate: Tue, 1 Jul 2003 10:52:37 +0200\r\nSubject: s\r\n", "2003-07-01T10:52:37+02:00"},
        {"Date: Tue, 1 Jul 2003 10:52:37 +0000\r\n", "2003-07-01T10:52:37Z"},
        {"Date: Tue, 1 Jul 2003 10:52:37 -0500\r\n", "2003-07-01T10:52:37-05:00"},
        {"Date: Tue, 1 Jul 2003 10:52:37 +0530\n", "2003-07-01T10:52:37+05:30"},
        {"DATE: Tue, 1 Jul 2003 10:52:37 +0200", "2003-07-01T10:52:37+02:00"},
        {"date:Tue, 1 Jul 2003 10:52:37 +0200  \r\n", "2003-07-01T10:52:37+02:00"},
        {"X-Date: Tue, 1 Jul 2003 10:52:37 +0200\r\n", std::nullopt},
        {" Date: Tue, 1 Jul 2003 10:52:37 +0200\r\n", std::nullopt},
        {"Date:\r\nDate: Wed, 2 Jul 2003 10:52:37 +0200\r\n", "2003-07-02T10:52:37+02:00"},
        {"Date\xC3\xA9: x\r\nDate: Wed, 2 Jul 2003 10:52:37 +0200\r\n", "2003-07-02T10:52:37+02:00"},
        {"Date: not a date at all\r\nDate: Wed, 2 Jul 2003 10:52:37 +0200\r\n", std::nullopt},
        {"Subject: no date here\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(date_from_transport_headers(test.headers), test.expected) << test.headers;
    }
}

// The value stops at the first line break, so the time on the folded line is lost.
TEST(TransportDate, FoldedContinuationIsNotJoined) {
    EXPECT_EQ(first_date_line_value("Date: Tue, 1 Jul 2003\r\n 10:52:37 +0200\r\n"), "Tue, 1 Jul 2003");
}

}  // namespace
}  // namespace msg
