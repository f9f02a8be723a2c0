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
