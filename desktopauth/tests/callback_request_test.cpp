/*
 * Pins down how a callback's request line is judged and which bytes the browser gets back. The
 * request tests run tables of lines through the judge and compare both the verdict and the code,
 * then probe the character and UTF-8 checks on their own. The reply tests compare one page byte
 * for byte and the others by status line, length and message. The tests share nothing but the
 * expected state, so they can run in any order.
 */
#include "desktopauth/callback_reply.h"
#include "desktopauth/callback_request.h"

#include <gtest/gtest.h>

namespace desktopauth {
namespace {

// 32 characters, the length of a real state, so the table can offer neighbours of 31 and 33
// characters that must both fail.
constexpr std::string_view STATE = "abcdefghijklmnopqrstuvwxyz012345";

TEST(CallbackRequest, JudgesTheRequestLine) {
    struct Case {
        std::string line;
        Verdict verdict;
        std::string code;
    };
    const std::string good = "GET /callback?state=" + std::string(STATE);
    // In these cases a code comes back only with Accepted; each refusal expects an empty one, even
    // where the line carried a usable code. A missing or wrong state is reported before the code
    // is looked at: a line with neither gives StateRejected.
    const Case cases[] = {
        {good + "&code=Ab-9_z HTTP/1.1\r\n", Verdict::Accepted, "Ab-9_z"},
        {"GET /callback?code=c1&state=" + std::string(STATE) + " HTTP/1.1\r\n", Verdict::Accepted, "c1"},
        {good + "&code=x&other=1&&=&flag HTTP/1.1\r\n", Verdict::Accepted, "x"},
        // The last state and the last code win.
        {"GET /callback?state=wrong&state=" + std::string(STATE) + "&code=c HTTP/1.1\r\n", Verdict::Accepted, "c"},
        {good + "&state=wrong&code=c HTTP/1.1\r\n", Verdict::StateRejected, ""},
        {good + "&code=first&code=second HTTP/1.1\r\n", Verdict::Accepted, "second"},
        {good + "&code=first&code= HTTP/1.1\r\n", Verdict::CodeRejected, ""},
        // A value keeps everything after its first "=".
        {good + "&code=a=b HTTP/1.1\r\n", Verdict::CodeRejected, ""},
        // State problems.
        {"GET /callback?code=c HTTP/1.1\r\n", Verdict::StateRejected, ""},
        {"GET /callback? HTTP/1.1\r\n", Verdict::StateRejected, ""},
        {"GET /callback?state HTTP/1.1\r\n", Verdict::StateRejected, ""},
        {"GET /callback?state=" + std::string(STATE.substr(0, 31)) + "&code=c HTTP/1.1\r\n", Verdict::StateRejected,
         ""},
        {good + "6&code=c HTTP/1.1\r\n", Verdict::StateRejected, ""},
        {"GET /callback?state=ABCDEFGHIJKLMNOPQRSTUVWXYZ012345&code=c HTTP/1.1\r\n", Verdict::StateRejected, ""},
        // Nothing is percent-decoded.
        {"GET /callback?state=%61bcdefghijklmnopqrstuvwxyz012345&code=c HTTP/1.1\r\n", Verdict::StateRejected, ""},
        {good + "&code=a%2Db HTTP/1.1\r\n", Verdict::CodeRejected, ""},
        {good + "&code=a+b HTTP/1.1\r\n", Verdict::CodeRejected, ""},
        // Code problems.
        {good + " HTTP/1.1\r\n", Verdict::CodeRejected, ""},
        {good + "&code HTTP/1.1\r\n", Verdict::CodeRejected, ""},
        {good + "&code= HTTP/1.1\r\n", Verdict::CodeRejected, ""},
        {good + "&code=a.b HTTP/1.1\r\n", Verdict::CodeRejected, ""},
        {good + "&code=\xc3\xa9 HTTP/1.1\r\n", Verdict::CodeRejected, ""},
        // Without a protocol version the target runs through the line end...
        {good + "&code=c\r\n", Verdict::CodeRejected, ""},
        {good + "&code=c\n", Verdict::CodeRejected, ""},
        // ...and a line cut off by the end of the stream has none.
        {good + "&code=c", Verdict::Accepted, "c"},
        {"GET /callback?code=c&state=" + std::string(STATE) + "\r\n", Verdict::StateRejected, ""},
        // Not callbacks.
        {"", Verdict::NotACallback, ""},
        {"GET", Verdict::NotACallback, ""},
        {"GET /favicon.ico HTTP/1.1\r\n", Verdict::NotACallback, ""},
        {"POST /callback?state=" + std::string(STATE) + "&code=c HTTP/1.1\r\n", Verdict::NotACallback, ""},
        {"get /callback?state=" + std::string(STATE) + "&code=c HTTP/1.1\r\n", Verdict::NotACallback, ""},
        {"GET  /callback?state=" + std::string(STATE) + "&code=c HTTP/1.1\r\n", Verdict::NotACallback, ""},
        {"GET /callback HTTP/1.1\r\n", Verdict::NotACallback, ""},
        {"GET /callback/?state=x HTTP/1.1\r\n", Verdict::NotACallback, ""},
        {"GET /Callback?state=" + std::string(STATE) + "&code=c HTTP/1.1\r\n", Verdict::NotACallback, ""},
        {"GET http://127.0.0.1/callback?state=x HTTP/1.1\r\n", Verdict::NotACallback, ""},
    };
    for (const Case& test : cases) {
        const Judgement judgement = judge_request_line(test.line, STATE);
        // The line is printed on failure because the loop runs all cases from one place in the
        // source.
        EXPECT_EQ(judgement.verdict, test.verdict) << test.line;
        EXPECT_EQ(judgement.code, test.code) << test.line;
    }
}

TEST(CallbackRequest, CodeText) {
    // Empty text passes here although an empty code is refused in the table above, so this check
    // covers characters only and a caller has to test for emptiness itself.
    EXPECT_TRUE(is_code_text(""));
    EXPECT_TRUE(is_code_text("azAZ09-_"));
    for (const char* text : {"a b", "a.b", "a%", "a/b", "a=b", "a+b", "\xc3\xa9", "a\r"})
        EXPECT_FALSE(is_code_text(text)) << text;
    // The explicit length keeps the zero byte in the view; built from the bare literal it would
    // end after "a" and pass.
    EXPECT_FALSE(is_code_text(std::string_view("a\0b", 3)));
}

TEST(CallbackRequest, Utf8Validity) {
    // One sample for each encoded length from one to four bytes, ending with U+10FFFF, the highest
    // code point there is.
    for (const std::string_view text :
         {"", "GET / HTTP/1.1\r\n", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf"})
        EXPECT_TRUE(is_valid_utf8(text)) << text;
    // In order: a byte that never occurs, a lead byte at the end, a lead byte followed by "(", two
    // overlong forms of "/", the surrogate U+D800, U+110000 just past the range, a four-byte form
    // cut to three, and a lone continuation byte.
    for (const std::string_view text : {"\xff", "\xc3", "a\xc3(", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80",
                                        "\xf4\x90\x80\x80", "\xf0\x9f\x98", "\x80"})
        EXPECT_FALSE(is_valid_utf8(text)) << text;
}

TEST(CallbackReply, SuccessReplyIsExactlyTheseBytes) {
    const std::string page =
        R"(<!doctype html><html lang="en"><meta charset="utf-8"><title>You are signed in</title>)"
        R"(<body style="font-family:system-ui,sans-serif;background:#f8fafc;color:#0f172a;display:flex;)"
        R"(align-items:center;justify-content:center;min-height:90vh"><main style="background:#fff;)"
        R"(border:1px solid #e2e8f0;border-radius:8px;padding:32px;max-width:420px"><h1 style="font-size:20px;)"
        R"(margin:0 0 8px">You are signed in</h1><p style="margin:0;color:#475569">Go back to Zorvik Mail. )"
        R"(You can close this tab.</p></main></body></html>)";
    // Checks the literal first, because the expected header below has 508 written out; a change to
    // the page text has to change both numbers.
    ASSERT_EQ(page.size(), 508u);
    EXPECT_EQ(reply_bytes(ReplyStatus::Success),
              "HTTP/1.1 200 OK\r\n"
              "Content-Type: text/html; charset=utf-8\r\n"
              "Cache-Control: no-store\r\n"
              "Referrer-Policy: no-referrer\r\n"
              "Connection: close\r\n"
              "Content-Length: 508\r\n"
              "\r\n" +
                  page);
}

TEST(CallbackReply, RejectionAndNotFoundPages) {
    struct Case {
        std::string reply;
        std::string status_line;
        std::size_t page_size;
        std::string message;
    };
    // The two rejection pages differ only by their message: 85 characters against 66 makes 19
    // bytes, the gap between 566 and 547.
    const Case cases[] = {
        {reply_bytes(ReplyStatus::Rejected, state_rejected_message()), "HTTP/1.1 400 Bad Request\r\n", 566,
         "This sign in was not started by this window of Zorvik Mail. Start again from the app."},
        {reply_bytes(ReplyStatus::Rejected, code_rejected_message()), "HTTP/1.1 400 Bad Request\r\n", 547,
         "The browser did not send a sign in code. Start again from the app."},
        {reply_bytes(ReplyStatus::NotFound), "HTTP/1.1 404 Not Found\r\n", 445, ""},
    };
    for (const Case& test : cases) {
        EXPECT_TRUE(test.reply.starts_with(test.status_line)) << test.reply;
        const auto body = test.reply.find("\r\n\r\n");
        // Must stop the test: adding 4 to npos wraps round to 3, and the checks below would run on
        // the headers instead of the page.
        ASSERT_NE(body, std::string::npos);
        const std::string page = test.reply.substr(body + 4);
        EXPECT_EQ(page.size(), test.page_size) << page;
        // The line ends on both sides tie the match to a whole header line, so 5660 would not pass
        // for 566.
        EXPECT_NE(test.reply.find("\r\nContent-Length: " + std::to_string(test.page_size) + "\r\n"), std::string::npos);
        // The not-found page has an empty message, so for it this looks for an empty paragraph.
        EXPECT_NE(page.find(R"(<p style="margin:0;color:#475569">)" + test.message + "</p>"), std::string::npos);
    }
    EXPECT_NE(reply_bytes(ReplyStatus::Rejected, "x").find("<title>This sign in did not finish</title>"),
              std::string::npos);
    EXPECT_NE(reply_bytes(ReplyStatus::NotFound).find("<title>Not found</title>"), std::string::npos);
}

}  // namespace
}  // namespace desktopauth
