#include "message_properties.h"

#include "text_decoding.h"

#include <array>
#include <cstdio>

namespace msg {

namespace {

// The characters with the Unicode White_Space property, as UTF-8.
constexpr std::array<std::string_view, 25> white_space = {
    "\x09", "\x0A", "\x0B", "\x0C", "\x0D", "\x20",
    "\xC2\x85",      // U+0085
    "\xC2\xA0",      // U+00A0
    "\xE1\x9A\x80",  // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",  // U+2000..U+200A
    "\xE2\x80\xA8",  // U+2028
    "\xE2\x80\xA9",  // U+2029
    "\xE2\x80\xAF",  // U+202F
    "\xE2\x81\x9F",  // U+205F
    "\xE3\x80\x80",  // U+3000
};

std::size_t white_space_prefix(std::string_view text) {
    for (const std::string_view space : white_space) {
        if (text.starts_with(space)) {
            return space.size();
        }
    }
    return 0;
}

std::size_t white_space_suffix(std::string_view text) {
    for (const std::string_view space : white_space) {
        if (text.ends_with(space)) {
            return space.size();
        }
    }
    return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    while (const std::size_t length = white_space_prefix(text)) {
        text.remove_prefix(length);
    }
    while (const std::size_t length = white_space_suffix(text)) {
        text.remove_suffix(length);
    }
    return text;
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string property_stream_name(std::string_view storage_path, std::uint16_t tag, std::uint16_t type) {
    while (storage_path.ends_with('/')) {
        storage_path.remove_suffix(1);
    }
    std::array<char, 9> digits{};
    std::snprintf(digits.data(), digits.size(), "%04X%04X", static_cast<unsigned>(tag), static_cast<unsigned>(type));
    std::string name(storage_path);
    name += "/__substg1.0_";
    name += digits.data();
    return name;
}

std::optional<Bytes> read_msg_property_stream(const CompoundFile& file, std::string_view storage_path,
                                              std::uint16_t tag, std::uint16_t type) {
    Result<Bytes> read = file.read_stream(property_stream_name(storage_path, tag, type));
    if (!read) {
        return std::nullopt;
    }
    return std::move(read.value());
}

std::optional<std::string> read_msg_string_property(const CompoundFile& file, std::string_view storage_path,
                                                    std::uint16_t tag) {
    std::string text;
    if (const std::optional<Bytes> unicode = read_msg_property_stream(file, storage_path, tag, property_type_unicode)) {
        text = utf16le_to_utf8(*unicode);
    } else if (const std::optional<Bytes> string8 =
                   read_msg_property_stream(file, storage_path, tag, property_type_string8)) {
        text = utf8_lossy(*string8);
    } else {
        return std::nullopt;
    }
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    if (is_blank(text)) {
        return std::nullopt;
    }
    return text;
}

}  // namespace msg
