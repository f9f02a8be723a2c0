#pragma once

// Reading one property of an Outlook message file. Every property of
// variable length lives in a stream of its own, inside the storage of the
// object it belongs to: "/" for the message, "/__attach_version1.0_#..." for
// an attachment. The stream is named "__substg1.0_" followed by the tag and
// the type as four upper-case hexadecimal digits each. Properties of fixed
// length lie together in the storage's "__properties_version1.0" stream.

#include "msg/compound_file.h"
#include "msg/text_decoding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace msg {

// The property tags the reader uses.
namespace tag {
inline constexpr std::uint16_t subject = 0x0037;
inline constexpr std::uint16_t transport_headers = 0x007D;
inline constexpr std::uint16_t sender_name = 0x0C1A;
inline constexpr std::uint16_t sender_email_address = 0x0C1F;
inline constexpr std::uint16_t display_cc = 0x0E03;
inline constexpr std::uint16_t display_to = 0x0E04;
inline constexpr std::uint16_t body = 0x1000;
inline constexpr std::uint16_t html = 0x1013;
inline constexpr std::uint16_t attach_data = 0x3701;
inline constexpr std::uint16_t attach_filename = 0x3704;
inline constexpr std::uint16_t attach_long_filename = 0x3707;
inline constexpr std::uint16_t attach_mime = 0x370E;
inline constexpr std::uint16_t attach_content_id = 0x3712;
inline constexpr std::uint16_t sender_smtp_address = 0x5D01;
inline constexpr std::uint16_t message_locale_id = 0x3FF1;
inline constexpr std::uint16_t message_code_page = 0x3FFD;
}  // namespace tag

inline constexpr std::uint16_t property_type_integer32 = 0x0003;
inline constexpr std::uint16_t property_type_unicode = 0x001F;  // UTF-16LE text
inline constexpr std::uint16_t property_type_string8 = 0x001E;  // 8-bit text
inline constexpr std::uint16_t property_type_binary = 0x0102;

// "<storage path without trailing '/'>/__substg1.0_TTTTYYYY".
std::string property_stream_name(std::string_view storage_path, std::uint16_t tag, std::uint16_t type);

// The whole stream, or none when it cannot be opened or read. An empty
// stream gives an empty sequence.
std::optional<Bytes> read_msg_property_stream(const CompoundFile& file, std::string_view storage_path,
                                              std::uint16_t tag, std::uint16_t type);

// The UTF-16 form of a text property, else its 8-bit form in the item's code
// page (string8_to_utf8). Trailing U+0000 are removed; a text that is then
// empty or only white space gives none. When the UTF-16 stream exists it
// decides, even when it yields nothing.
std::optional<std::string> read_msg_string_property(const CompoundFile& file, std::string_view storage_path,
                                                    std::uint16_t tag, CodePage code_page);

// A 32-bit integer property of the message itself from its fixed-length
// property stream, or none when the stream or the property is missing.
std::optional<std::uint32_t> read_msg_integer_property(const CompoundFile& file, std::uint16_t tag);

// True when the text is empty or holds only characters with the Unicode
// White_Space property.
bool is_blank(std::string_view text);

// The text without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace msg
