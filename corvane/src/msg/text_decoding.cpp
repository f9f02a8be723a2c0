#include "msg/text_decoding.h"

#include "message/email_view.h"

#include <cstdint>

namespace msg {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

bool is_high_surrogate(std::uint16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(std::uint16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

void append_utf8(std::string& text, char32_t character) {
    if (character < 0x80) {
        text.push_back(static_cast<char>(character));
    } else if (character < 0x800) {
        text.push_back(static_cast<char>(0xC0 | (character >> 6)));
        text.push_back(static_cast<char>(0x80 | (character & 0x3F)));
    } else if (character < 0x10000) {
        text.push_back(static_cast<char>(0xE0 | (character >> 12)));
        text.push_back(static_cast<char>(0x80 | ((character >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (character & 0x3F)));
    } else {
        text.push_back(static_cast<char>(0xF0 | (character >> 18)));
        text.push_back(static_cast<char>(0x80 | ((character >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((character >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (character & 0x3F)));
    }
}

std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size());
    const std::size_t unit_count = bytes.size() / 2;
    auto unit_at = [&](std::size_t index) {
        return static_cast<std::uint16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
    };
    for (std::size_t index = 0; index < unit_count; ++index) {
        const std::uint16_t unit = unit_at(index);
        if (is_high_surrogate(unit)) {
            if (index + 1 < unit_count && is_low_surrogate(unit_at(index + 1))) {
                const std::uint16_t low = unit_at(index + 1);
                append_utf8(text, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
                ++index;
            } else {
                append_utf8(text, replacement_character);
            }
        } else if (is_low_surrogate(unit)) {
            append_utf8(text, replacement_character);
        } else {
            append_utf8(text, unit);
        }
    }
    return text;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    return message::valid_utf8(as_text(bytes));
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
    return message::is_valid_utf8(as_text(bytes));
}

std::string latin1_to_utf8(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        append_utf8(text, byte);
    }
    return text;
}

std::string html_from_bytes(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty() && bytes.back() == 0) {
        bytes = bytes.first(bytes.size() - 1);
    }
    if (is_valid_utf8(bytes)) {
        return std::string(bytes.begin(), bytes.end());
    }
    return latin1_to_utf8(bytes);
}

}  // namespace msg
