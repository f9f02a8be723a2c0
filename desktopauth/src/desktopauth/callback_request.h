#pragma once

// Reading the browser's request to the loopback callback.

#include <string>
#include <string_view>

namespace desktopauth {

// True when every byte is an ASCII letter, digit, "-" or "_". The empty text
// counts as code text; a caller that needs a code tests for emptiness first.
bool is_code_text(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

enum class Verdict {
    NotACallback,   // answered with 404; the wait goes on
    StateRejected,  // missing or wrong state: 400, the wait ends
    CodeRejected,   // missing, empty or malformed code: 400, the wait ends
    Accepted,       // 200, the wait ends with the code
};

struct Judgement {
    Verdict verdict = Verdict::NotACallback;
    std::string code;  // set when accepted
};

// Judges one request line, as received up to and including its first LF (or
// up to the end of the stream). Comparisons are on bytes and case-sensitive;
// query values are taken as received, without percent-decoding, and the last
// `state` and the last `code` win. The state is compared in constant time.
Judgement judge_request_line(std::string_view line, std::string_view expected_state);

// The messages a wait can end with.
std::string state_rejected_message();
std::string code_rejected_message();
inline constexpr const char* WAIT_FAILURE_MESSAGE = "The app could not wait for the browser.";
inline constexpr const char* DEADLINE_MESSAGE = "Signing in took too long. Press Sign in to try again.";

}  // namespace desktopauth
