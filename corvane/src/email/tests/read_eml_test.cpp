/*
 * Runs the message reader on small hand-written messages and compares the resulting view and saved
 * file bytes with exact expectations. The helpers turn strings into the reader's byte view, file
 * bytes back into strings, and raw bytes into Base64 bodies or encoded header words. The tests go
 * from choosing the body and embedding pictures to header decoding, attached messages and
 * malformed input. Throughout, the attachment list and the files run in parallel: the entry at an
 * index describes the bytes at the same index.
 */
#include "email/read_eml.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace {

// The view borrows the characters of eml. A message built as a temporary string lives until the
// end of the full expression, which covers the call, so the result must not depend on those bytes
// afterwards.
message::ReadResult read(std::string_view eml) {
    return email::read_eml(message::ByteView(reinterpret_cast<const std::uint8_t*>(eml.data()), eml.size()));
}

std::string text_of(const message::Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Gives a transfer-encoded body in lines of at most 76 characters, each ended by a line break.
// "caps" becomes "Y2Fwcw==" and a line break, so a boundary line can be appended directly; empty
// input gives an empty string.
std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The length macro counts the terminating zero that sodium writes; it has to go before the
    // text is wrapped, or it would end up inside the message.
    out.pop_back();
    std::string wrapped;
    for (std::size_t at = 0; at < out.size(); at += 76) wrapped += out.substr(at, 76) + "\n";
    return wrapped;
}

TEST(ReadEml, AlternativeGivesTheSanitisedHtmlOnly) {
    const auto email = read(
        "From: Ann <ann@example.org>\n"
        "To: bob@example.org, \"Lee, Carl\" <carl@example.org>\n"
        "Subject: Hello\n"
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/alternative; boundary=b\n"
        "\n"
        "--b\nContent-Type: text/plain; charset=utf-8\n\nplain body\n"
        "--b\nContent-Type: text/html; charset=utf-8\n\n"
        "<p onclick=x>Hi <img src=\"https://t.example/p.gif\"></p><script>x()</script>\n"
        "--b--\n");
    ASSERT_TRUE(email);
    EXPECT_EQ(email->view.subject, "Hello");
    EXPECT_EQ(email->view.from, "Ann <ann@example.org>");
    // The quotes around "Lee, Carl" are dropped, so the comma inside the name looks just like the
    // one that separates two addresses. This string is for display and cannot be split back into
    // addresses.
    EXPECT_EQ(email->view.to, "bob@example.org, Lee, Carl <carl@example.org>");
    EXPECT_EQ(email->view.cc, "");
    EXPECT_EQ(email->view.date, std::nullopt);
    // The handler attribute goes but its paragraph stays, while the script goes together with its
    // content. No line break follows the markup, because the one before a boundary line belongs to
    // the boundary.
    EXPECT_EQ(email->view.html, "<p>Hi <img src=\"https://t.example/p.gif\"></p>");
    EXPECT_EQ(email->view.text, std::nullopt);
    // The picture's https: address survives the cleaning, and that is what raises the flag.
    EXPECT_TRUE(email->view.remote_content);
    EXPECT_TRUE(email->view.attachments.empty());

    // The text is the HTML's alternative through a related part around the HTML too; a text
    // part in a mixed part beside the alternative is not.
    const auto nested = read(
        "Subject: n\nContent-Type: multipart/mixed; boundary=m\n\n"
        "--m\nContent-Type: multipart/alternative; boundary=a\n\n"
        "--a\nContent-Type: text/plain\n\nplain\n"
        "--a\nContent-Type: multipart/related; boundary=r\n\n"
        "--r\nContent-Type: text/html\n\n<p>html</p>\n--r--\n"
        "--a--\n"
        "--m\nContent-Type: text/plain\n\nnotes\n--m--\n");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->view.html, "<p>html</p>");
    // "notes" has 5 bytes, as the line break before the boundary is not counted. The "plain" part
    // is missing from the list because it is the alternative of the HTML being shown.
    EXPECT_EQ(nested->view.attachments, (std::vector<message::AttachmentInfo>{{"Attachment 1", 5, "text/plain"}}));

    // With no HTML to prefer, the plain part becomes the body, and html stays unset rather than
    // empty.
    const auto plain_only = read(
        "Subject: Plain\nContent-Type: multipart/alternative; boundary=b\n\n"
        "--b\nContent-Type: text/plain\n\nplain body\n--b--\n");
    ASSERT_TRUE(plain_only);
    EXPECT_EQ(plain_only->view.html, std::nullopt);
    EXPECT_EQ(plain_only->view.text, "plain body");
    EXPECT_FALSE(plain_only->view.remote_content);
}

TEST(ReadEml, RelatedPicturesAreEmbeddedAndEverythingElseListed) {
    const std::string png = "\x89PNG\r\n\x1a\nlogo-bytes";
    // 5 * 1024 * 1024 is 5,242,880, so this picture is one byte past the 5 MiB limit for
    // embedding. Its reference must stay as "cid:big" and the picture must be listed.
    const std::string large(5'242'881, 'L');
    const auto email = read(
        "Subject: News\nContent-Type: multipart/mixed; boundary=outer\n\n"
        "--outer\nContent-Type: multipart/related; boundary=inner\n\n"
        "--inner\nContent-Type: text/html\n\n"
        "<img src=\"cid:logo.png\"><img src=\"cid:caps.png\"><img src=\"cid:big\">"
        "<a href=\"cid:doc\">d</a><img src=\"cid:logo.png10\">\n"
        "--inner\nContent-Type: image/png\nContent-ID: <logo.png>\nContent-Transfer-Encoding: base64\n\n" +
        base64(png) +
        "--inner\nContent-Type: image/png\nContent-ID: <CAPS.png>\nContent-Transfer-Encoding: base64\n\n" +
        base64("caps") + "--inner\nContent-Type: image/png\nContent-ID: big\nContent-Transfer-Encoding: base64\n\n" +
        base64(large) +
        "--inner\nContent-Type: application/pdf\nContent-ID: <doc>\n\n%PDF-1.4\n"
        "--inner--\n"
        "--outer\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n" +
        base64("raw") +
        "--outer\n\nno content type at all\n"
        "--outer--\n");
    ASSERT_TRUE(email);
    // base64 ends its output with a line break that the data: URL does not have, hence the cut of
    // one character. This works because the 18 bytes encode to 24 characters; a picture long
    // enough to wrap at 76 would have line breaks in the middle too.
    const std::string logo_url = "data:image/png;base64," + base64(png).substr(0, base64(png).size() - 1);
    // Four references stay, each for its own reason: "caps.png" differs in case from the id
    // CAPS.png, "big" is too large, "doc" is a PDF and no picture, and "logo.png10" merely begins
    // with a known id. Ids must therefore match whole and case-sensitively.
    EXPECT_EQ(email->view.html,
              "<img src=\"" + logo_url +
                  "\"><img src=\"cid:caps.png\"><img src=\"cid:big\">"
                  "<a href=\"cid:doc\" rel=\"noopener noreferrer\">d</a><img src=\"cid:logo.png10\">");
    // Neither a data: URL nor a leftover cid: reference points to the network.
    EXPECT_FALSE(email->view.remote_content);
    // The embedded picture is not listed but keeps its number; the rest are listed in order,
    // the text part beside the HTML body too (it is no alternative of it).
    const std::vector<message::AttachmentInfo> expected = {
        {"Attachment 2", 4, "image/png"},
        {"Attachment 3", large.size(), "image/png"},
        {"Attachment 4", 8, "application/pdf"},
        {"Attachment 5", 3, "application/octet-stream"},
        {"Attachment 6", 22, "application/octet-stream"},
    };
    // Numbers come from a part's position among the candidates, not from its place in the list, so
    // the list begins at 2 once the logo is embedded. The sizes are those of the decoded bytes,
    // for instance 3 for "raw", and the part without a Content-Type is listed as
    // application/octet-stream.
    EXPECT_EQ(email->view.attachments, expected);
    ASSERT_EQ(email->files.size(), expected.size());
    EXPECT_EQ(text_of(email->files[0]), "caps");
    EXPECT_EQ(text_of(email->files[3]), "raw");
    for (std::size_t index = 0; index < expected.size(); ++index) {
        EXPECT_EQ(email->files[index].size(), expected[index].size);
    }
}

TEST(ReadEml, PicturesTheCleanedHtmlDoesNotShowAreListed) {
    // Each picture's only reference stands where the cleaner removes it, except the first's;
    // the last shares its id with the first, and only one picture can take an id.
    std::string parts;
    // Each part's body is its own id, so the size and the bytes tell which picture ended up where:
    // "comment" has 7 bytes, "script" 6, "attribute" 9 and "shown" 5.
    for (const char* id : {"shown", "comment", "script", "attribute", "shown"}) {
        parts += std::string("--b\nContent-Type: image/gif\nContent-ID: <") + id + ">\n\n" + id + "\n";
    }
    const auto email = read(
        "Subject: s\nContent-Type: multipart/related; boundary=b\n\n"
        "--b\nContent-Type: text/html\n\n"
        "<img src=\"cid:shown\"><!-- <img src=\"cid:comment\"> -->"
        "<script>load('cid:script')</script><div data-src=\"cid:attribute\">x</div>\n" +
        parts + "--b--\n");
    ASSERT_TRUE(email);
    // "c2hvd24=" is "shown" in Base64. The comment, the script and the data-src attribute are
    // gone, and with them the references to the other pictures.
    EXPECT_EQ(email->view.html, "<img src=\"data:image/gif;base64,c2hvd24=\"><div>x</div>");
    const std::vector<message::AttachmentInfo> expected = {
        {"Attachment 2", 7, "image/gif"},
        {"Attachment 3", 6, "image/gif"},
        {"Attachment 4", 9, "image/gif"},
        {"Attachment 5", 5, "image/gif"},
    };
    // The fifth part is listed although its id does appear in the HTML, since the first part has
    // already taken that id. Dropping it as shown would lose its bytes.
    EXPECT_EQ(email->view.attachments, expected);
    ASSERT_EQ(email->files.size(), 4u);
    EXPECT_EQ(text_of(email->files[1]), "script");
}

TEST(ReadEml, EncodedHeadersAndParameters) {
    const auto email = read(
        "Subject: =?utf-8?B?Q2Fmw6kg?= =?iso-8859-1?Q?cr=E8me?=\n"
        "From: =?utf-8?Q?J=C3=BCrgen?= <j@example.org>\n"
        "Content-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: text/plain; charset=iso-8859-1\n"
        "Content-Transfer-Encoding: quoted-printable\n\ncaf=E9\n"
        "--b\nContent-Type: text/plain; charset=iso-8859-1\n"
        "Content-Disposition: attachment; filename*=utf-8''%C3%A9t%C3%A9.txt\n"
        "Content-Transfer-Encoding: quoted-printable\n\nd=E9j=E0\n"
        "--b\nContent-Type: application/pdf; name=b.pdf\n"
        "Content-Disposition: attachment; filename=a.pdf\n\n%PDF\n"
        "--b\nContent-Type: application/pdf; name=b.pdf\n"
        "Content-Disposition: attachment; filename=\"\"\n\n%PDF\n"
        "--b\nContent-Type: application/pdf; name=\"=?utf-8?Q?r=C3=A9sum=C3=A9.pdf?=\"\n\n%PDF\n"
        "--b--\n");
    ASSERT_TRUE(email);
    // Blanks between two encoded words are not part of the text. The one seen here comes from
    // inside the first word, whose Base64 ends with the bytes C3 A9 20.
    EXPECT_EQ(email->view.subject, "Caf\xC3\xA9 cr\xC3\xA8me");
    EXPECT_EQ(email->view.from, "J\xC3\xBCrgen <j@example.org>");
    // The body is converted for display: the Latin-1 byte E9 becomes C3 A9 in UTF-8.
    EXPECT_EQ(email->view.text, "caf\xC3\xA9");
    ASSERT_EQ(email->view.attachments.size(), 4u);
    EXPECT_EQ(email->view.attachments[0].name, "\xC3\xA9t\xC3\xA9.txt");
    // A Latin-1 text attachment is saved as it was sent.
    EXPECT_EQ(text_of(email->files[0]), "d\xE9j\xE0");
    // Four bytes as sent; converted to UTF-8 the two accented letters would take two bytes each
    // and make it 6.
    EXPECT_EQ(email->view.attachments[0].size, 4u);
    // The filename of Content-Disposition wins over the name of Content-Type when both are given.
    EXPECT_EQ(email->view.attachments[1].name, "a.pdf");
    // An empty filename still counts as given: neither b.pdf nor a numbered name replaces it.
    EXPECT_EQ(email->view.attachments[2].name, "");
    EXPECT_EQ(email->view.attachments[3].name, "r\xC3\xA9sum\xC3\xA9.pdf");
}

// "=?UTF-8?B?...?=" with the bytes in base64, padded.
std::string base64_word(std::string_view bytes) {
    // Not wrapped as base64 does it, because a line break inside would break the encoded word
    // apart. The single byte C3 gives "=?UTF-8?B?ww==?=", padding included.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return "=?UTF-8?B?" + out + "?=";
}

// Mail programs write long subjects, names and file names as runs of encoded words, each
// padded on its own and a character's bytes at times split between two.
TEST(ReadEml, AdjacentEncodedWordsDecodeEachOnItsOwn) {
    const std::string long_subject =
        "Jahresabschluss f\xC3\xBCr die Gesellschafterversammlung in D\xC3\xBCsseldorf und M\xC3\xBCnchen";
    // Two of the cuts fall inside a "ü".
    std::string eight_words;
    // Nine offsets make eight words. The cut at 18 separates the byte C3 at 17 from BC at 18, and
    // the cut at 56 does the same in the second city's predecessor, so changing the subject's
    // wording means working out these offsets again.
    const std::size_t cuts[] = {0, 10, 18, 35, 44, 56, 66, 74, long_subject.size()};
    for (std::size_t index = 0; index + 1 < std::size(cuts); ++index) {
        // Odd positions get a folded line and even ones a plain blank, so both kinds of gap have
        // to vanish between words.
        if (index > 0) eight_words += index % 2 ? "\n " : " ";
        eight_words += base64_word(long_subject.substr(cuts[index], cuts[index + 1] - cuts[index]));
    }
    struct Case {
        const char* name;
        std::string subject;
        std::string expected;
    };
    // "ww==" is the byte C3 and "pA==" the byte A4, which form one character only when joined.
    // Neighbouring words must thus have their transfer encoding undone one by one, and their bytes
    // put together before the charset conversion; "UTF-8" and "utf-8" count as the same charset
    // there. With mixed charsets each stretch is converted by its own: CE F2 in windows-1251 gives
    // two Cyrillic letters. A blank disappears only between two valid words, so it stays beside an
    // unknown or unfinished one.
    const Case cases[] = {
        {"adjacent padded words", "=?UTF-8?B?w6Q=?= =?UTF-8?B?w7Y=?=", "\xC3\xA4\xC3\xB6"},
        {"eight words, folded", eight_words, long_subject},
        {"character split across base64 words", "=?UTF-8?B?ww==?= =?UTF-8?B?pA==?=", "\xC3\xA4"},
        {"character split across base64 and Q", "=?UTF-8?B?ww==?= =?utf-8?Q?=A4?=", "\xC3\xA4"},
        {"unpadded word", "=?UTF-8?B?w6Q?= =?UTF-8?B?w7Y=?=", "\xC3\xA4\xC3\xB6"},
        {"words written together", "=?UTF-8?B?w6Q=?==?UTF-8?B?w7Y=?=", "\xC3\xA4\xC3\xB6"},
        {"language tag", "=?UTF-8*de?B?w6Q=?= =?UTF-8?B?w7Y=?=", "\xC3\xA4\xC3\xB6"},
        {"mixed charsets", "=?UTF-8?B?w6Q=?= =?ISO-8859-1?Q?=E9?= =?windows-1251?B?zvI=?= =?UTF-8?B?w7Y=?=",
         "\xC3\xA4\xC3\xA9\xD0\x9E\xD1\x82\xC3\xB6"},
        {"plain text around and between", "Re: =?UTF-8?B?w6Q=?= =?UTF-8?B?w7Y=?= und =?UTF-8?B?w7w=?= end",
         "Re: \xC3\xA4\xC3\xB6 und \xC3\xBC end"},
        {"unknown encoding left as it stands", "=?UTF-8?X?abc?= =?UTF-8?B?w7Y=?=", "=?UTF-8?X?abc?= \xC3\xB6"},
        {"unfinished word left as it stands", "=?UTF-8?B?w6Q=?= =?UTF-8?B?w7Y=", "\xC3\xA4 =?UTF-8?B?w7Y="},
        {"no charset left as it stands", "=??B?w6Q=?= x", "=??B?w6Q=?= x"},
    };
    for (const Case& test : cases) {
        const auto email = read("Subject: " + test.subject + "\n\nbody\n");
        ASSERT_TRUE(email) << test.name;
        EXPECT_EQ(email->view.subject, test.expected) << test.name;
    }

    // Display names, and file names in "filename=" and "name=" (the attached message's
    // subject too).
    const auto email = read(
        "From: =?UTF-8?B?U3NzxZsgTGHFgmFsYQ==?= =?UTF-8?B?bGFsYQ==?= <s@example.org>\n"
        "To: \"=?UTF-8?B?w6Q=?= =?UTF-8?B?w7Y=?=\" <a@example.org>, b@example.org\n"
        "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: text/plain\n\nbody\n"
        "--b\nContent-Type: application/pdf\n"
        "Content-Disposition: attachment;\n"
        " filename=\"=?UTF-8?B?UmVjaG51bmcgTcOkcno=?= =?UTF-8?B?LnBkZg==?=\"\n\n%PDF\n"
        "--b\nContent-Type: application/pdf;\n name=\"=?UTF-8?B?UmVjaG51bmcgTcOkcno=?= =?UTF-8?B?LnBkZg==?=\"\n\n%PDF\n"
        "--b\nContent-Type: application/pdf; name=\"=?UTF-8?B?w6Q=?= plain.pdf\"\n\n%PDF\n"
        "--b\nContent-Type: message/rfc822\n\nSubject: =?UTF-8?B?w6Q=?= =?UTF-8?B?w7Y=?=\n\ninner\n"
        "--b--\n");
    ASSERT_TRUE(email);
    // The expected string is split after \x82 because a hexadecimal escape takes in all hex digits
    // that follow, and the next letter, a, is one. Joining the literals would change the
    // character.
    EXPECT_EQ(email->view.from,
              "Sss\xC5\x9B La\xC5\x82"
              "alalala <s@example.org>");
    // Encoded words are decoded inside a quoted display name as well, and the quotes go.
    EXPECT_EQ(email->view.to, "\xC3\xA4\xC3\xB6 <a@example.org>, b@example.org");
    std::vector<std::string> names;
    for (const message::AttachmentInfo& attachment : email->view.attachments) names.push_back(attachment.name);
    // The first two names show that filename= and name= decode alike. In the third, the blank
    // between an encoded word and plain text stays, and the last is the attached message's decoded
    // subject with ".eml" added.
    EXPECT_EQ(names, (std::vector<std::string>{"Rechnung M\xC3\xA4rz.pdf", "Rechnung M\xC3\xA4rz.pdf",
                                               "\xC3\xA4 plain.pdf", "\xC3\xA4\xC3\xB6.eml"}));
}

TEST(ReadEml, AddressHeadersUseTheLastHeaderAndFlattenGroups) {
    struct Case {
        std::string headers;
        std::string from;
        std::string to;
    };
    // A group's name and its closing semicolon disappear while its members join the list, so an
    // empty group gives an empty string. A display name equal to the address is shown once. In the
    // last case the empty second To still replaces the first: the last header counts even when it
    // holds nothing.
    const Case cases[] = {
        // Two From headers: only the last one counts (never "A, B").
        {"From: First <first@example.org>\nFrom: Second <second@example.org>\n", "Second <second@example.org>", ""},
        {"From: Team: Ann <ann@example.org>, bob@example.org;\n", "Ann <ann@example.org>, bob@example.org", ""},
        {"To: A: a@x.example;, B: b@x.example, c@x.example;\n", "", "a@x.example, b@x.example, c@x.example"},
        {"From: undisclosed-recipients:;\n", "", ""},
        {"From: \"ann@example.org\" <ann@example.org>\n", "ann@example.org", ""},
        {"To: a@x.example\nTo: \n", "", ""},
    };
    for (const Case& test : cases) {
        const auto email = read(test.headers + "Subject: s\n\nbody\n");
        ASSERT_TRUE(email) << test.headers;
        EXPECT_EQ(email->view.from, test.from) << test.headers;
        EXPECT_EQ(email->view.to, test.to) << test.headers;
    }
}

TEST(ReadEml, DuplicateHeadersAndDates) {
    struct Case {
        std::string headers;
        std::string subject;
        std::optional<std::string> date;
    };
    // Of the three blanks after "Subject:" one belongs to the header syntax and the rest are kept,
    // as are those at the end. Dates keep the sender's offset instead of being moved to UTC; +0000
    // and -0000 both become Z. When the last Date cannot be read there is no date at all, without
    // falling back to the valid one before it.
    const Case cases[] = {
        {"Subject: first\nSubject: second\n", "second", std::nullopt},
        {"Subject:   padded  \n", "  padded  ", std::nullopt},
        {"Date: Tue, 5 Mar 2024 09:07:03 +0100\n", "", "2024-03-05T09:07:03+01:00"},
        {"Date: Tue, 5 Mar 2024 09:07:03 -0530\n", "", "2024-03-05T09:07:03-05:30"},
        {"Date: Tue, 5 Mar 2024 09:07:03 +0000\n", "", "2024-03-05T09:07:03Z"},
        {"Date: Tue, 5 Mar 2024 09:07:03 -0000\n", "", "2024-03-05T09:07:03Z"},
        {"Date: Tue, 5 Mar 2024 09:07:03 +0100\nDate: not a date\n", "", std::nullopt},
    };
    for (const Case& test : cases) {
        const auto email = read(test.headers + "X-Other: x\n\nbody\n");
        ASSERT_TRUE(email) << test.headers;
        EXPECT_EQ(email->view.subject, test.subject) << test.headers;
        EXPECT_EQ(email->view.date, test.date) << test.headers;
    }
}

TEST(ReadEml, AttachedMessagesAreListedWithTheirRawText) {
    const auto email = read(
        "Subject: Fwd\nContent-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: text/plain\n\nsee attached\n"
        "--b\nContent-Type: message/rfc822\n\nSubject: Minutes\nFrom: x@example.org\n\nminutes body\n"
        "--b\nContent-Type: message/rfc822\n\nFrom: y@example.org\n\nno subject\n"
        "--b--\n");
    ASSERT_TRUE(email);
    EXPECT_EQ(email->view.text, "see attached");
    ASSERT_EQ(email->view.attachments.size(), 2u);
    // The name comes from the subject inside the attached message, not from the outer one, "Fwd".
    EXPECT_EQ(email->view.attachments[0].name, "Minutes.eml");
    EXPECT_EQ(email->view.attachments[0].mime, "message/rfc822");
    EXPECT_NE(text_of(email->files[0]).find("Subject: Minutes"), std::string::npos);
    EXPECT_NE(text_of(email->files[0]).find("minutes body"), std::string::npos);
    // Without an inner subject the numbered name is used, with no ".eml" added. The number is 2
    // because the text part shown as the body takes none.
    EXPECT_EQ(email->view.attachments[1].name, "Attachment 2");
}

// A saved attached message is the bytes the file holds for it: line breaks as they stand,
// its own multipart inside, however deep it lies.
TEST(ReadEml, AttachedMessagesAreTheBytesTheFileHolds) {
    // The inner message has its own boundary and CRLF line breaks, so an implementation that
    // parsed it and wrote it out again could easily differ in some byte.
    const std::string inner =
        "Subject: Minutes\r\nFrom: x@example.org\r\nContent-Type: multipart/mixed; boundary=\"bb\"\r\n\r\n"
        "--bb\r\nContent-Type: text/plain\r\n\r\nminutes body\r\n--bb--\r\n";
    const std::string lf_inner = "From: y@example.org\n\nno subject\n";
    // In the second message the extra line break goes to the boundary, so lf_inner keeps its own
    // final one, and "--b " with a trailing blank still counts as a boundary line. In the third no
    // boundary follows, so the attached message runs to the end of the file with its last CRLF.
    const struct {
        std::string eml;
        std::string expected;
    } cases[] = {
        {"Subject: Fwd\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\npreamble\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
         "--b\r\nContent-Type: multipart/mixed; boundary=c\r\n\r\n"
         "--c\r\nContent-Type: message/rfc822\r\n\r\n" +
             inner + "--c--\r\n--b--\r\n",
         inner.substr(0, inner.size() - 2)},  // the line break before a boundary is the boundary's
        {"Subject: Fwd\nContent-Type: multipart/mixed; boundary=b\n\n"
         "--b\nContent-Type: text/plain\n\nsee attached\n"
         "--b \nContent-Type: message/rfc822\nContent-Transfer-Encoding: 8bit\n\n" +
             lf_inner + "\n--b--\n",
         lf_inner},
        {"Subject: Fwd\r\nContent-Type: message/rfc822\r\n\r\n" + inner, inner},
    };
    for (const auto& test : cases) {
        const auto email = read(test.eml);
        ASSERT_TRUE(email) << test.eml;
        // One file means that the inner parts are not listed separately, and that "see attached"
        // is the body rather than an attachment.
        ASSERT_EQ(email->files.size(), 1u) << test.eml;
        EXPECT_EQ(text_of(email->files[0]), test.expected) << test.eml;
        EXPECT_EQ(email->view.attachments[0].size, test.expected.size());
    }
}

TEST(ReadEml, BodiesThatAreNoValidTextAreListedNotLost) {
    const auto email = read(
        "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: text/plain; charset=utf-8\n\nbroken \xFF\xFE\n"
        "--b\nContent-Type: text/plain; charset=utf-8\n\nsecond\n"
        "--b--\n");
    ASSERT_TRUE(email);
    // The second text part is valid, yet it does not move up to replace the broken first one: no
    // text is shown and both parts are listed.
    EXPECT_EQ(email->view.text, std::nullopt);
    ASSERT_EQ(email->view.attachments.size(), 2u);
    EXPECT_EQ(text_of(email->files[0]), "broken \xFF\xFE");

    // Without a charset, bytes that are not UTF-8 are read as Windows-1252.
    const auto legacy = read("Subject: s\n\ncaf\xE9 \x80\n");
    ASSERT_TRUE(legacy);
    // E9 becomes é and 80 becomes the euro sign, which is where Windows-1252 has it. The final
    // line break stays because no boundary line takes it away.
    EXPECT_EQ(legacy->view.text, "caf\xC3\xA9 \xE2\x82\xAC\n");
}

TEST(ReadEml, OddShapes) {
    EXPECT_EQ(read(""), std::nullopt);
    EXPECT_EQ(read("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR"), std::nullopt);

    const auto picture_only =
        read("Subject: pic\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\n" + base64("img"));
    ASSERT_TRUE(picture_only);
    // A message that is just a picture has no body, neither HTML nor text; the picture is found in
    // the list under a numbered name.
    EXPECT_EQ(picture_only->view.html, std::nullopt);
    EXPECT_EQ(picture_only->view.text, std::nullopt);
    ASSERT_EQ(picture_only->view.attachments.size(), 1u);
    EXPECT_EQ(picture_only->view.attachments[0].name, "Attachment 1");

    const auto empty_html = read("Subject: e\nContent-Type: text/html\n\n");
    ASSERT_TRUE(empty_html);
    // An HTML part without content is still an HTML body, so html is set to an empty string. This
    // differs from a message with no HTML, where it is unset.
    EXPECT_EQ(empty_html->view.html, "");
    EXPECT_EQ(empty_html->view.text, std::nullopt);

    const auto html_attachment = read(
        "Subject: a\nContent-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: text/html\nContent-Disposition: attachment; filename=page.html\n\n<b>x</b>\n"
        "--b--\n");
    ASSERT_TRUE(html_attachment);
    // The attachment disposition outweighs the type: the HTML is not taken as the body, and its
    // bytes are saved without being cleaned.
    EXPECT_EQ(html_attachment->view.html, std::nullopt);
    ASSERT_EQ(html_attachment->view.attachments.size(), 1u);
    EXPECT_EQ(html_attachment->view.attachments[0].name, "page.html");
    EXPECT_EQ(text_of(html_attachment->files[0]), "<b>x</b>");
}

TEST(ReadEml, MultipartsThatDoNotSplitShowTheirBodyAsText) {
    struct Case {
        const char* name;
        const char* message;
        const char* text;
    };
    // A multipart that cannot be split is treated as one plain text. In the second case "--ABC" is
    // ordinary text, since the declared boundary is XYZ. The inner text of the third loses its
    // final line break to the outer boundary, whereas the first two keep theirs.
    const Case cases[] = {
        {"no boundary parameter", "Subject: s\nContent-Type: multipart/mixed\n\nThe whole report.\nSecond line.\n",
         "The whole report.\nSecond line.\n"},
        {"a boundary that never occurs",
         "Subject: s\nContent-Type: multipart/report; boundary=\"XYZ\"\n\nDelivery failed.\n--ABC\nx\n",
         "Delivery failed.\n--ABC\nx\n"},
        {"inside a multipart that splits",
         "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
         "Content-Type: multipart/alternative\n\ninner text\n--b--\n",
         "inner text"},
        // The text before the first part of a multipart that splits stays unshown.
        {"a multipart that splits",
         "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\nThis is a multi-part message.\n"
         "--b\nContent-Type: text/plain\n\nbody\n--b--\n",
         "body"},
    };
    for (const Case& test : cases) {
        const auto email = read(test.message);
        ASSERT_TRUE(email) << test.name;
        EXPECT_EQ(email->view.text, test.text) << test.name;
        EXPECT_EQ(email->view.html, std::nullopt) << test.name;
        EXPECT_TRUE(email->view.attachments.empty()) << test.name;
    }

    // Beside an HTML body, such a part is listed as text rather than lost.
    const auto beside_html = read(
        "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: text/html\n\n<p>html</p>\n"
        "--b\nContent-Type: multipart/related\n\nstray text\n--b--\n");
    ASSERT_TRUE(beside_html);
    EXPECT_EQ(beside_html->view.html, "<p>html</p>");
    ASSERT_EQ(beside_html->view.attachments.size(), 1u);
    // The part declares multipart/related but is listed by what it was read as, text/plain.
    EXPECT_EQ(beside_html->view.attachments[0].mime, "text/plain");
    EXPECT_EQ(text_of(beside_html->files[0]), "stray text");
}

TEST(ReadEml, MessagesWithOnlyContentFieldsAreMessages) {
    const auto text = read("Content-Type: text/plain; charset=utf-8\n\nonly MIME fields\n");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->view.text, "only MIME fields\n");
    EXPECT_EQ(text->view.subject, "");

    const auto html = read("Content-Type: text/html\nContent-Transfer-Encoding: quoted-printable\n\n<b>a=3D1</b>\n");
    ASSERT_TRUE(html);
    // "=3D" is the quoted-printable form of the equals sign, so the transfer encoding is undone
    // before the HTML is cleaned. The line break after the markup survives the cleaning.
    EXPECT_EQ(html->view.html, "<b>a=1</b>\n");

    // Text without any header field is still no message.
    EXPECT_EQ(read("just some words\nwithout a header\n"), std::nullopt);
}

}  // namespace
