/*
 * Writes an e-mail view as one JSON object, repairs text that is not valid UTF-8, and finds where
 * HTML refers to a content id. The JSON helpers append to one shared string and copy bytes of 0x80
 * and above unchanged, so the output is valid UTF-8 only when the view's strings are. Checking and
 * repairing use the same sequence decoder, and the inline-picture test uses the same reference
 * search that callers can run themselves.
 */
#include "viewer/email_view.h"

#include <array>

namespace viewer {

namespace {

constexpr std::array<char, 16> hex_digits{'0', '1', '2', '3', '4', '5', '6', '7',
                                          '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

void write_optional_string(std::string& out, const std::optional<std::string>& value) {
    if (value) {
        write_json_string(out, *value);
    } else {
        out += "null";
    }
}

// Length of the valid UTF-8 sequence at text[at], or 0 when none starts there.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t index) {
        return static_cast<unsigned char>(text[index]);
    };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // These bounds apply to the second byte only, and some lead bytes narrow them; later bytes
    // need only the 10xxxxxx pattern. For example, E0 80 80 is refused because 0x80 is below the
    // raised bound 0xA0.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 could only start overlong two-byte forms, so the range begins at C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;    // no overlong forms
        if (lead == 0xED) high = 0x9F;   // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;    // no overlong forms
        if (lead == 0xF4) high = 0x8F;   // nothing above U+10FFFF
    } else {
        return 0;
    }
    // Tested before any further byte is read, so a sequence cut off by the end of the text counts
    // as invalid.
    if (at + length > text.size()) return 0;
    const unsigned char second = byte(at + 1);
    if (second < low || second > high) return 0;
    for (std::size_t index = 2; index < length; ++index) {
        if ((byte(at + index) & 0xC0) != 0x80) return 0;
    }
    return length;
}

}  // namespace

bool continues_content_id(unsigned char byte) {
    // Any non-ASCII byte counts as part of an id, so an id followed by such a character is a
    // longer id, not a match.
    if (byte >= 0x80) return true;
    if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
        (byte >= 'A' && byte <= 'Z')) {
        return true;
    }
    static constexpr std::string_view id_punctuation = "!#$%&*+-./=?@^_`{|}~";
    return id_punctuation.find(static_cast<char>(byte)) != std::string_view::npos;
}

void write_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char character : text) {
        // Plain char may be signed; without this conversion, bytes from 0x80 up could be negative,
        // pass the control-character test below and index the digit table out of range.
        const auto byte = static_cast<unsigned char>(character);
        switch (character) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += hex_digits[byte >> 4];
                    out += hex_digits[byte & 0x0F];
                } else {
                    out += character;
                }
        }
    }
    out += '"';
}

void write_remote_content(std::string& out, bool remote_content) {
    // The leading comma means this must follow another member of an object that is already open.
    out += ",\"remoteContent\":";
    out += remote_content ? "true" : "false";
}

std::string to_json(const EmailView& view) {
    std::string out;
    // Only an estimate, to limit reallocations: escaping can make the text longer, and the string
    // then grows by itself.
    out.reserve(256 + view.subject.size() + (view.html ? view.html->size() : 0) +
                (view.text ? view.text->size() : 0) + 64 * view.attachments.size());
    out += "{\"subject\":";
    write_json_string(out, view.subject);
    out += ",\"from\":";
    write_json_string(out, view.from);
    out += ",\"to\":";
    write_json_string(out, view.to);
    out += ",\"cc\":";
    write_json_string(out, view.cc);
    out += ",\"date\":";
    // A missing date, html or text becomes a bare null, which stays distinct from an empty string.
    write_optional_string(out, view.date);
    out += ",\"html\":";
    write_optional_string(out, view.html);
    out += ",\"text\":";
    write_optional_string(out, view.text);
    out += ",\"attachments\":[";
    bool first = true;
    for (const AttachmentInfo& attachment : view.attachments) {
        if (!first) out += ',';
        first = false;
        out += "{\"name\":";
        write_json_string(out, attachment.name);
        out += ",\"size\":";
        out += std::to_string(attachment.size);
        out += ",\"mime\":";
        write_json_string(out, attachment.mime);
        out += '}';
    }
    out += ']';
    write_remote_content(out, view.remote_content);
    out += '}';
    return out;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence_length(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// Each byte that starts no valid sequence is replaced on its own and scanning resumes at the next
// byte. E2 82 followed by "A" therefore gives two replacement characters and then "A".
std::string valid_utf8(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence_length(text, at);
        if (length == 0) {
            // These three bytes are U+FFFD in UTF-8, so each replaced byte makes the result two
            // bytes longer.
            out += "\xEF\xBF\xBD";
            ++at;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

// Turns "<img1@host>" into "img1@host". The result points into the argument's storage and must not
// outlive it.
std::string_view cid_reference_id(std::string_view content_id) {
    const auto is_bracket = [](char character) { return character == '<' || character == '>'; };
    while (!content_id.empty() && is_bracket(content_id.front())) content_id.remove_prefix(1);
    while (!content_id.empty() && is_bracket(content_id.back())) content_id.remove_suffix(1);
    return content_id;
}

// Returns the position of "cid:", not of the id after it. A match counts only when the id ends
// there: looking for "img1" passes over "cid:img10" but accepts "cid:img1" before a quote or at
// the end of the HTML. Case must match exactly.
std::size_t find_cid_reference(std::string_view html, std::string_view id, std::size_t from) {
    // An empty id would otherwise match a "cid:" that is followed directly by a quote.
    if (id.empty()) return std::string_view::npos;
    static constexpr std::string_view scheme = "cid:";
    while (from < html.size()) {
        const std::size_t at = html.find(scheme, from);
        if (at == std::string_view::npos) return at;
        const std::size_t id_start = at + scheme.size();
        // When "cid:" ends the HTML, id_start equals its size, which compare still accepts; it
        // throws only beyond that.
        if (html.compare(id_start, id.size(), id) == 0) {
            const std::size_t after = id_start + id.size();
            if (after >= html.size() ||
                !continues_content_id(static_cast<unsigned char>(html[after]))) {
                return at;
            }
        }
        // Resumes right after the scheme, not after the id's length, so a "cid:" within the text
        // just compared is still found.
        from = id_start;
    }
    return std::string_view::npos;
}

bool is_embedded_inline(std::string_view mime, std::uint64_t size, std::string_view content_id,
                        std::string_view html) {
    // The cheap tests come first, so the HTML is searched only for images within the size limit.
    // The type prefix is compared case-sensitively.
    return mime.starts_with("image/") && size <= max_inline_picture_bytes &&
           find_cid_reference(html, cid_reference_id(content_id)) != std::string_view::npos;
}

}  // namespace viewer
