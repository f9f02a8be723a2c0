/*
 * Decides whether a request line is the sign in callback and whether its state and code are
 * acceptable. judge_request_line cuts the target out of the line, walks its query, and then tests
 * the state before the code. is_valid_utf8 is a separate check on the raw bytes, which
 * judge_request_line does not make itself.
 */
#include "desktopauth/callback_request.h"

#include "desktopauth/app_identity.h"
#include "desktopauth/detail/sodium_setup.h"

#include <sodium.h>

#include <optional>

namespace desktopauth {

namespace {

constexpr std::string_view METHOD = "GET ";
constexpr std::string_view CALLBACK_PREFIX = "/callback?";

bool same_state(std::string_view received, std::string_view expected) {
    // sodium_memcmp takes a single length for both buffers, so unequal sizes must be turned away
    // first. Its running time does not depend on where the bytes differ.
    if (received.size() != expected.size()) return false;
    if (received.empty()) return true;
    sodium_ready();
    return sodium_memcmp(received.data(), expected.data(), received.size()) == 0;
}

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

// Empty text passes, so a caller that needs a code has to test for emptiness itself.
bool is_code_text(std::string_view text) {
    for (const char character : text) {
        const bool allowed = (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
                             (character >= '0' && character <= '9') || character == '-' || character == '_';
        if (!allowed) return false;
    }
    return true;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t index = 0;
    while (index < text.size()) {
        const auto lead = static_cast<unsigned char>(text[index]);
        std::size_t length = 0;
        // The allowed range of the second byte is narrowed for some lead bytes; later bytes always
        // use the full 80 to BF. For example, E0 80 80 fails because 80 is below A0, while E0 A0
        // 80 passes.
        unsigned char second_low = 0x80;
        unsigned char second_high = 0xBF;
        if (lead < 0x80) {
            ++index;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) second_low = 0xA0;   // no overlong forms
            if (lead == 0xED) second_high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) second_low = 0x90;   // no overlong forms
            if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
        } else {
            // Reached by a stray continuation byte (80 to BF), by C0 and C1, which could only
            // start overlong forms, and by F5 and above.
            return false;
        }
        // The loop keeps index below the size, so the subtraction cannot wrap. A sequence cut off
        // by the end of the text is refused here, before its bytes are read.
        if (text.size() - index < length) return false;
        const auto second = static_cast<unsigned char>(text[index + 1]);
        if (second < second_low || second > second_high) return false;
        for (std::size_t offset = 2; offset < length; ++offset) {
            if (!is_continuation(static_cast<unsigned char>(text[index + offset]))) return false;
        }
        index += length;
    }
    return true;
}

Judgement judge_request_line(std::string_view line, std::string_view expected_state) {
    if (!line.starts_with(METHOD)) return {};
    std::string_view target = line.substr(METHOD.size());
    // Without a following space the target runs to the end of the line, its
    // line end included.
    if (const auto space = target.find(' '); space != std::string_view::npos) target = target.substr(0, space);
    // A default Judgement stands for a request that is not a callback, such as another method or
    // path.
    if (!target.starts_with(CALLBACK_PREFIX)) return {};

    std::optional<std::string_view> state;
    std::optional<std::string_view> code;
    std::string_view query = target.substr(CALLBACK_PREFIX.size());
    while (true) {
        const auto ampersand = query.find('&');
        // For the last piece ampersand is npos, and substr then takes all that is left.
        // "state=ab&code=X9" gives state "ab", then code "X9".
        const std::string_view piece = query.substr(0, ampersand);
        const auto equals = piece.find('=');
        const std::string_view key = piece.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? std::string_view{} : piece.substr(equals + 1);
        // Values are taken as sent, without percent-decoding, and a repeated key overwrites the
        // earlier value. A key without "=" counts as present with an empty value.
        if (key == "state")
            state = value;
        else if (key == "code")
            code = value;
        if (ampersand == std::string_view::npos) break;
        query.remove_prefix(ampersand + 1);
    }

    // The state comes first, so a request with a wrong state gets StateRejected whatever its code
    // looks like.
    if (!state || !same_state(*state, expected_state)) return {Verdict::StateRejected, {}};
    if (!code || code->empty() || !is_code_text(*code)) return {Verdict::CodeRejected, {}};
    return {Verdict::Accepted, std::string(*code)};
}

std::string state_rejected_message() {
    return "This sign in was not started by this window of " + std::string(APP_NAME) + ". Start again from the app.";
}

std::string code_rejected_message() {
    return "The browser did not send a sign in code. Start again from the app.";
}

}  // namespace desktopauth
