/*
 * Turns the stored bytes of message texts into UTF-8 strings. UTF-16 and ISO-8859-1 are decoded
 * here character by character and written by append_utf8, while other 8-bit code pages go through
 * ICU, first to UTF-16 and then to UTF-8. When the ICU route yields nothing, string8_to_utf8 falls
 * back to reading the bytes as UTF-8. The functions share no state: each ICU conversion opens its
 * own converter and closes it again.
 */
#include "msg/text_decoding.h"

#include "message/email_view.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <climits>
#include <cstdint>
#include <memory>

namespace msg {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

bool is_high_surrogate(std::uint16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(std::uint16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Kept away from ICU, so that UTF-8 texts get the same repair of ill-formed bytes as texts without
// a code page.
constexpr std::uint32_t utf8_code_page = 65001;

// Closes the converter on every return path of the functions below.
struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Writes U+FFFD for every byte sequence the code page does not define (ICU writes
// U+001A for some of them otherwise).
void write_replacement_character(const void*, UConverterToUnicodeArgs* arguments, const char*, int32_t,
                                 UConverterCallbackReason reason, UErrorCode* status) {
    // ICU orders its reasons: unassigned, illegal and irregular input come first, up to
    // UCNV_IRREGULAR, and the converter's own events follow.
    if (reason > UCNV_IRREGULAR) {
        return;  // a reset, close or clone: nothing to write
    }
    // ICU enters the callback with the conversion error in *status. It has to be cleared first:
    // the write does nothing on a failing status, and an error left standing would stop the
    // conversion at this sequence.
    static const UChar replacement = 0xFFFD;
    *status = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(arguments, &replacement, 1, 0, status);
}

// ICU's converter for an 8-bit Windows code page ("windows-1252"), or none.
Converter code_page_converter(std::uint32_t code_page) {
    UErrorCode status = U_ZERO_ERROR;
    const std::string name = "windows-" + std::to_string(code_page);
    // The minimum size is one byte also for code pages that mix one-byte and two-byte characters,
    // such as 932, so those pass the test below.
    Converter converter(ucnv_open(name.c_str(), &status));
    // UTF-16 and UTF-32 (1200, 12000, ...) hold no 8-bit texts.
    if (U_FAILURE(status) || !converter || ucnv_getMinCharSize(converter.get()) != 1) {
        return nullptr;
    }
    ucnv_setToUCallBack(converter.get(), write_replacement_character, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return converter;
}

// Converts in two stages, each run twice: a first call measures the result and a second one fills
// a buffer of that size. An empty optional means "not converted", which is different from the
// empty string returned for empty input.
std::optional<std::string> convert_from_code_page(std::span<const std::uint8_t> bytes, std::uint32_t code_page) {
    const Converter converter = code_page_converter(code_page);
    if (!converter) {
        return std::nullopt;
    }
    if (bytes.empty()) {
        return std::string();
    }
    // ICU counts in int32_t. Half of its range leaves room for two UTF-16 units per input byte.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX / 2)) {
        return std::nullopt;  // beyond what one ICU call converts
    }
    const char* source = reinterpret_cast<const char*>(bytes.data());
    const auto source_length = static_cast<int32_t>(bytes.size());
    UErrorCode status = U_ZERO_ERROR;
    // Without a destination ICU only counts the units and reports U_BUFFER_OVERFLOW_ERROR. That is
    // the expected outcome here, so the test below lets it through.
    const int32_t unit_count = ucnv_toUChars(converter.get(), nullptr, 0, source, source_length, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return std::nullopt;
    }
    std::u16string units(static_cast<std::size_t>(unit_count), u'\0');
    // The overflow status of the measuring call must be cleared, since ICU functions return at
    // once when handed a failing status.
    status = U_ZERO_ERROR;
    // The buffer has no room for a terminating zero. ICU reports that as a warning, which
    // U_FAILURE does not count.
    ucnv_toUChars(converter.get(), units.data(), unit_count, source, source_length, &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    std::string text;
    int32_t text_length = 0;
    status = U_ZERO_ERROR;
    // Measures again, as UTF-8 lengths differ: byte E9 in windows-1252 is one unit, U+00E9, but
    // two bytes, C3 A9.
    u_strToUTF8(nullptr, 0, &text_length, units.data(), unit_count, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(text_length));
    status = U_ZERO_ERROR;
    u_strToUTF8(text.data(), text_length, &text_length, units.data(), unit_count, &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return text;
}

}  // namespace

// The lead byte tells the length and each later byte carries six bits: U+20AC becomes E2 82 AC.
// The value is not checked, so callers must keep surrogates out, as utf16le_to_utf8 does.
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
    // The low byte comes first: AC 20 is 0x20AC. The index must be below unit_count, which leaves
    // out a last odd byte.
    auto unit_at = [&](std::size_t index) {
        return static_cast<std::uint16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
    };
    for (std::size_t index = 0; index < unit_count; ++index) {
        const std::uint16_t unit = unit_at(index);
        if (is_high_surrogate(unit)) {
            // The bound is tested first, because unit_at would otherwise read past the end when
            // the text stops after a high surrogate.
            if (index + 1 < unit_count && is_low_surrogate(unit_at(index + 1))) {
                const std::uint16_t low = unit_at(index + 1);
                // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // U+1F600.
                append_utf8(text, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
                // The low surrogate is used up; visited again, it would add a U+FFFD.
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

// The code page decides how a byte reads: E9 is "é" in 1252, but alone it is ill-formed as UTF-8
// and becomes U+FFFD.
std::string string8_to_utf8(std::span<const std::uint8_t> bytes, CodePage code_page) {
    if (code_page && *code_page != utf8_code_page) {
        if (std::optional<std::string> text = convert_from_code_page(bytes, *code_page)) {
            return std::move(*text);
        }
    }
    return utf8_lossy(bytes);
}

std::string latin1_to_utf8(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Code points up to FF take at most two bytes, so the string does not grow again.
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        append_utf8(text, byte);
    }
    return text;
}

std::string html_from_bytes(std::span<const std::uint8_t> bytes) {
    // Dropped before the test below, because a 00 byte is well-formed UTF-8 and would stay in the
    // text.
    if (!bytes.empty() && bytes.back() == 0) {
        bytes = bytes.first(bytes.size() - 1);
    }
    // The choice is made for the whole body: a single ill-formed byte turns every C3 A9 in it into
    // two characters instead of "é".
    if (is_valid_utf8(bytes)) {
        return std::string(bytes.begin(), bytes.end());
    }
    return latin1_to_utf8(bytes);
}

}  // namespace msg
