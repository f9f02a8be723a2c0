/*
 * Builds a sender's display text from an optional name and address, giving "name <address>" when
 * both remain after trimming and differ, and otherwise whichever one is left. White space is
 * recognised from its UTF-8 bytes, Unicode spaces included. Trimming only narrows views into the
 * caller's text; the result is a new string.
 */
#include "viewer/email_view.h"

namespace email {

namespace {

// Length of the Unicode White_Space character encoded at the start of text, or 0.
std::size_t leading_white_space(std::string_view text) {
    if (text.empty()) return 0;
    const auto byte = [&](std::size_t index) {
        // Reading past the end gives 0, which matches none of the bytes tested below, so a cut-off
        // character is not taken for white space.
        return index < text.size() ? static_cast<unsigned char>(text[index]) : 0u;
    };
    const unsigned first = byte(0);
    if ((first >= 0x09 && first <= 0x0D) || first == 0x20) return 1;
    // U+0085 and U+00A0, the two-byte cases.
    if (first == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
    if (first == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;  // U+1680
    if (first == 0xE2 && byte(1) == 0x80) {
        const unsigned third = byte(2);
        // U+2000..U+200A, U+2028, U+2029, U+202F
        if ((third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 || third == 0xAF) {
            return 3;
        }
    }
    if (first == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
    if (first == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Length of the White_Space character that ends text, or 0.
std::size_t trailing_white_space(std::string_view text) {
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        // The character must fill the whole suffix: for " a" the two-byte suffix starts with a
        // space of length 1, not 2, so nothing is trimmed.
        if (leading_white_space(text.substr(text.size() - length)) == length) return length;
    }
    return 0;
}

std::string_view trim(std::optional<std::string_view> text) {
    if (!text) return {};
    std::string_view value = *text;
    while (const std::size_t length = leading_white_space(value)) value.remove_prefix(length);
    while (const std::size_t length = trailing_white_space(value)) value.remove_suffix(length);
    return value;
}

}  // namespace

std::string format_sender(std::optional<std::string_view> name,
                          std::optional<std::string_view> address) {
    const std::string_view trimmed_name = trim(name);
    const std::string_view trimmed_address = trim(address);
    // When name and address are equal, the address is shown once instead of being repeated in
    // brackets.
    if (!trimmed_name.empty() && !trimmed_address.empty() && trimmed_name != trimmed_address) {
        std::string text;
        text.reserve(trimmed_name.size() + trimmed_address.size() + 3);
        text.append(trimmed_name).append(" <").append(trimmed_address).append(">");
        return text;
    }
    if (!trimmed_name.empty()) return std::string(trimmed_name);
    // Gives an empty string when both are missing or blank.
    return std::string(trimmed_address);
}

}  // namespace email
