/*
 * Reads single properties of an open compound file by turning a tag and a type into a stream name.
 * A text read builds the name with property_stream_name, fetches the bytes with
 * read_msg_property_stream and then decodes them, while an integer read scans the message's one
 * fixed-length stream. Nothing is kept between calls. A failed read loses its error text here and
 * becomes an empty optional, so callers learn only that there is no value.
 */
#include "msg/message_properties.h"

#include "msg/text_decoding.h"
#include "message/email_view.h"

#include <array>
#include <cstdio>

namespace msg {

std::string_view trim_white_space(std::string_view text) {
    return message::trim_white_space(text);
}

bool is_blank(std::string_view text) {
    return trim_white_space(text).empty();
}

std::string property_stream_name(std::string_view storage_path, std::uint16_t tag, std::uint16_t type) {
    // The root "/" shrinks to an empty path, so a UTF-16 subject (0x0037, 0x001F) gives
    // "/__substg1.0_0037001F" with one slash in front.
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
                                                    std::uint16_t tag, CodePage code_page) {
    std::string text;
    if (const std::optional<Bytes> unicode = read_msg_property_stream(file, storage_path, tag, property_type_unicode)) {
        text = utf16le_to_utf8(*unicode);
    } else if (const std::optional<Bytes> string8 =
                   read_msg_property_stream(file, storage_path, tag, property_type_string8)) {
        text = string8_to_utf8(*string8, code_page);
    } else {
        return std::nullopt;
    }
    // This comes before the blank test because U+0000 is not white space: a text of NULs alone
    // would otherwise count as content.
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    if (is_blank(text)) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::uint32_t> read_msg_integer_property(const CompoundFile& file, std::uint16_t tag) {
    // The message's own stream starts with 32 bytes of counts; then come entries of 16 bytes:
    // the type and the tag (two little-endian 16-bit numbers), 4 bytes of flags and 8 of value.
    constexpr std::size_t header_size = 32;
    constexpr std::size_t entry_size = 16;
    const Result<Bytes> read = file.read_stream("/__properties_version1.0");
    if (!read) {
        return std::nullopt;
    }
    const Bytes& stream = read.value();
    auto u16_at = [&](std::size_t offset) {
        return static_cast<std::uint16_t>(stream[offset] | (stream[offset + 1] << 8));
    };
    // The bound also covers u16_at, which checks nothing itself. A cut-off last entry is skipped,
    // and the first match wins.
    for (std::size_t entry = header_size; entry + entry_size <= stream.size(); entry += entry_size) {
        if (u16_at(entry) == property_type_integer32 && u16_at(entry + 2) == tag) {
            // Value bytes E4 04 00 00 give 0x04E4, or 1252.
            return static_cast<std::uint32_t>(u16_at(entry + 8)) |
                   (static_cast<std::uint32_t>(u16_at(entry + 10)) << 16);
        }
    }
    return std::nullopt;
}

}  // namespace msg
