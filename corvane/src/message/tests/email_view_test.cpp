/*
 * Checks the JSON form, UTF-8 mending, address texts and the "cid:" rules against exact expected
 * values, mostly at their edges. The CidReferences tests cover both of its paths: ids looked up in
 * the set must agree with the plain search, and ids that need searching must stop being found once
 * the budget is spent.
 */
#include "message/email_view.h"

#include <gtest/gtest.h>

namespace {

TEST(EmailViewJson, WritesEveryMemberInOrderWithNullForAbsentValues) {
    message::EmailView view;
    view.subject = "Hi";
    EXPECT_EQ(message::to_json(view), R"({"subject":"Hi","from":"","to":"","cc":"","date":null,"html":null,)"
                                      R"("text":null,"attachments":[],"remoteContent":false})");
}

TEST(EmailViewJson, WritesAttachmentsAndPresentValues) {
    message::EmailView view;
    view.date = "2024-03-05T09:07:03+01:00";
    // Present but empty, so it must come out as "" while the unset text stays null.
    view.html = "";
    view.attachments = {{"a.pdf", 12, "application/pdf"}, {"b", 0, "text/plain"}};
    view.remote_content = true;
    EXPECT_EQ(message::to_json(view), R"({"subject":"","from":"","to":"","cc":"","date":"2024-03-05T09:07:03+01:00",)"
                                      R"("html":"","text":null,"attachments":[{"name":"a.pdf","size":12,)"
                                      R"("mime":"application/pdf"},{"name":"b","size":0,"mime":"text/plain"}],)"
                                      R"("remoteContent":true})");
}

TEST(EmailViewJson, EscapesByTheJsonRules) {
    struct Case {
        std::string text;
        std::string json;
    };
    // The UTF-8 bytes stand outside the raw strings, where \x escapes would not be read. The NUL
    // is added by count because a plain literal would end at it. Slash and 0x7F must pass
    // unescaped.
    const Case cases[] = {
        {"say \"hi\" \\ \n\xC3\xA9", R"("say \"hi\" \\ \n)"
                                     "\xC3\xA9\""},
        {"\b\t\f\r", R"("\b\t\f\r")"},
        {std::string("\x01\x1f", 2) + std::string(1, '\0'), R"("\u0001\u001f\u0000")"},
        {"/\x7f", "\"/\x7f\""},
    };
    for (const Case& test : cases) {
        std::string out;
        message::write_json_string(out, test.text);
        EXPECT_EQ(out, test.json);
    }
}

TEST(Utf8, ReplacesEveryInvalidSequence) {
    EXPECT_TRUE(message::is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_EQ(message::valid_utf8("a\xE9z"), "a\xEF\xBF\xBDz");              // Latin-1 byte
    EXPECT_EQ(message::valid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
    // A0 is above the 9F allowed after ED, so ED, A0 and 80 are each replaced: three times three
    // bytes.
    EXPECT_EQ(message::valid_utf8("\xED\xA0\x80").size(), 9u);               // surrogate
    // One U+FFFD for each maximal ill-formed subpart: a cut-off sequence is one.
    EXPECT_EQ(message::valid_utf8("\xF0\x9F\x98"), "\xEF\xBF\xBD");
    // 80 is too low after E0, so both are replaced singly; F0 9F 98 is a valid start cut off by B
    // and gives one replacement.
    EXPECT_EQ(message::valid_utf8("\xE0\x80\x41\xF0\x9F\x98\x42"),
              "\xEF\xBF\xBD\xEF\xBF\xBD"
              "A\xEF\xBF\xBD"
              "B");
}

TEST(FormatSender, Table) {
    struct Case {
        std::optional<std::string_view> name;
        std::optional<std::string_view> address;
        std::string expected;
    };
    // The white space includes U+2003, U+00A0 and U+3000, which an ASCII trim would leave. The
    // last row shows that name and address are compared with case.
    const Case cases[] = {
        {" Ann Lee ", "ann@example.org", "Ann Lee <ann@example.org>"},
        {"ann@example.org", " ann@example.org\xE2\x80\x83", "ann@example.org"},
        {"   ", "ann@example.org", "ann@example.org"},
        {"Ann", std::nullopt, "Ann"},
        {"\xC2\xA0"
         "Ann\xE3\x80\x80",
         "", "Ann"},
        {std::nullopt, std::nullopt, ""},
        {"ANN@example.org", "ann@example.org", "ANN@example.org <ann@example.org>"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(message::format_sender(test.name, test.address), test.expected);
    }
}

TEST(CidReference, MatchesOnlyWholeIds) {
    EXPECT_EQ(message::cid_reference_id("<<logo@x>>"), "logo@x");
    EXPECT_EQ(message::cid_reference_id("<a<b>c>"), "a<b>c");
    EXPECT_EQ(message::cid_reference_id("<>"), "");

    const std::string_view html = R"(<img src="cid:image10"><img src='cid:image1'>)";
    // The quote in the expected position picks the second reference, as "cid:image1" alone would
    // be found in "cid:image10".
    EXPECT_EQ(message::find_cid_reference(html, "image1"), html.find("cid:image1'"));
    EXPECT_EQ(message::find_cid_reference("cid:image1.png", "image1"), std::string_view::npos);
    EXPECT_EQ(message::find_cid_reference("url(cid:a)", "a"), 4u);
    EXPECT_EQ(message::find_cid_reference("cid:a", "a"), 0u);
    EXPECT_EQ(message::find_cid_reference("cid:", ""), std::string_view::npos);
    // The scheme is matched with case, so an upper-case one is no reference.
    EXPECT_EQ(message::find_cid_reference("CID:a", "a"), std::string_view::npos);
}

TEST(CidReferences, AnswersAsTheSearchDoes) {
    // Holds a reference that starts inside another's id, an id with a blank and a bare "cid:" at
    // the end.
    const std::string_view html =
        R"(<img src="cid:logo.png"><img src='cid:a b'>cid:xcid:y url(cid:z) cid:image10 cid:)";
    message::CidReferences references(html);
    for (const std::string_view id : {"logo.png", "<logo.png>", "a b", "<a b>", "x", "xcid", "y", "z", "image1",
                                      "image10", "logo", "a", "cid", "", "<>", "a b c"}) {
        // The search itself gives the expected value, so the set and the search cannot drift apart
        // unnoticed for these ids.
        EXPECT_EQ(references.references(id),
                  message::find_cid_reference(html, message::cid_reference_id(id)) != std::string_view::npos)
            << id;
    }
}

TEST(CidReferences, BoundsTheSearchForIdsWithOtherCharacters) {
    // Each id with a blank costs a pass over the HTML; past the budget the answer is no, so
    // the part is listed instead of shown, and a message with thousands of such parts does
    // not take minutes.
    const std::string html = std::string(8 * 1024 * 1024, 'x') + "cid:a b";
    message::CidReferences references(html);
    int found = 0;
    // The HTML is 8 MiB and 7 bytes long, so 31 searches fit the 256 MiB budget and the 32nd is
    // refused.
    for (int index = 0; index < 100; ++index) found += references.references("a b") ? 1 : 0;
    EXPECT_GT(found, 0);
    EXPECT_LT(found, 100);
    // This id has only simple characters, so the set answers it even with the budget spent.
    EXPECT_TRUE(references.references("<xyz>") == false);
}

TEST(EmbeddedInline, NeedsAnImageOfAtMostFiveMebibytesThatTheHtmlReferences) {
    const std::string_view html = R"(<img src="cid:logo.png">)";
    EXPECT_TRUE(message::is_embedded_inline("image/png", 40'000, "<logo.png>", html));
    // Exactly the limit still passes; one byte more, in the next check, does not.
    EXPECT_TRUE(message::is_embedded_inline("image/png", 5'242'880, "logo.png", html));
    EXPECT_FALSE(message::is_embedded_inline("image/png", 5'242'881, "logo.png", html));
    EXPECT_FALSE(message::is_embedded_inline("IMAGE/PNG", 10, "logo.png", html));
    EXPECT_FALSE(message::is_embedded_inline("application/pdf", 10, "logo.png", html));
    EXPECT_FALSE(message::is_embedded_inline("image/png", 10, "LOGO.png", html));
    // The brackets strip to an empty id, which must not match the bare "cid:".
    EXPECT_FALSE(message::is_embedded_inline("image/png", 10, "<>", "cid:"));
}

}  // namespace
