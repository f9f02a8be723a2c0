#pragma once

// Byte-to-text conversions for the texts stored in Outlook message files.
// Each returns valid UTF-8 and never fails.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace msg {

// Little-endian UTF-16 code units; a last odd byte is ignored. Every unpaired
// surrogate becomes U+FFFD (a high surrogate followed by something other than
// a low one gives U+FFFD, and the following unit is decoded on its own).
std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes);

// The bytes as UTF-8 text, with each maximal ill-formed subpart replaced by one U+FFFD
// (message::valid_utf8).
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

bool is_valid_utf8(std::span<const std::uint8_t> bytes);

// The code page of an item's 8-bit texts, a Windows code page identifier (1252
// for Western European, 932 for Japanese), or none when the item names none.
using CodePage = std::optional<std::uint32_t>;

// An 8-bit text in the item's code page, converted by ICU; a byte sequence that
// the code page does not define becomes U+FFFD. Without a code page, with one
// that ICU does not know as an 8-bit code page, or with UTF-8 (65001), the
// bytes are read as UTF-8 (utf8_lossy).
std::string string8_to_utf8(std::span<const std::uint8_t> bytes, CodePage code_page);

// ISO-8859-1: every byte becomes the character with the same code point.
std::string latin1_to_utf8(std::span<const std::uint8_t> bytes);

// The HTML body kept as bytes: one trailing 00 byte is dropped (only one);
// the rest is UTF-8 when well-formed, else ISO-8859-1. No code page of the
// message is consulted.
std::string html_from_bytes(std::span<const std::uint8_t> bytes);

// Appends one Unicode scalar value as UTF-8.
void append_utf8(std::string& text, char32_t character);

}  // namespace msg
