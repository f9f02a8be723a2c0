#include "text_decoding.h"

#include <cstdint>

namespace msg {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

bool is_high_surrogate(std::uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 with
// `consumed` set to the length of the maximal ill-formed subpart.
std::size_t well_formed_length(std::span<const std::uint8_t> bytes, std::size_t& consumed) {
    const auto lead = bytes[0];
    if (lead < 0x80) {
        return 1;
    }
    std::size_t continuation_count = 0;
    std::uint8_t lower = 0x80;
    std::uint8_t upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation_count = 1;
    } else if (lead == 0xE0) {
        continuation_count = 2;
        lower = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        continuation_count = 2;
    } else if (lead == 0xED) {
        continuation_count = 2;
        upper = 0x9F;
    } else if (lead == 0xF0) {
        continuation_count = 3;
        lower = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        continuation_count = 3;
    } else if (lead == 0xF4) {
        continuation_count = 3;
        upper = 0x8F;
    } else {
        consumed = 1;
        return 0;
    }
    std::size_t position = 1;
    for (std::size_t index = 0; index < continuation_count; ++index, ++position) {
        if (position >= bytes.size()) {
            consumed = position;
            return 0;
        }
        const auto next = bytes[position];
        if (next < lower || next > upper) {
            consumed = position;
            return 0;
        }
        lower = 0x80;
        upper = 0xBF;
    }
    return position;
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
        return static_cast<std::uint16_t>(bytes[2 * index] |
                                          (bytes[2 * index + 1] << 8));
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

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t position = 0;
    while (position < bytes.size()) {
        std::size_t consumed = 0;
        const std::size_t length = well_formed_length(bytes.subspan(position), consumed);
        if (length > 0) {
            text.append(reinterpret_cast<const char*>(bytes.data() + position), length);
            position += length;
        } else {
            append_utf8(text, replacement_character);
            position += consumed;
        }
    }
    return text;
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
    std::size_t position = 0;
    while (position < bytes.size()) {
        std::size_t consumed = 0;
        const std::size_t length = well_formed_length(bytes.subspan(position), consumed);
        if (length == 0) {
            return false;
        }
        position += length;
    }
    return true;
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
