/*
 * Writes the message model as JSON and supplies the text rules around it: checking and mending
 * UTF-8, trimming Unicode white space and finding "cid:" references in HTML. The JSON writers
 * append to one shared string, so the order of their calls is the order of the output. Checking
 * and mending both walk the text with one step function that reports a sequence length or the
 * bytes to replace. CidReferences gathers ids in one pass, then answers from that set or by a
 * search charged to a budget its calls share, so an answer can depend on earlier calls.
 */
#include "message/email_view.h"

#include <array>

namespace message {

namespace {

constexpr std::array<char, 16> hex_digits{'0', '1', '2', '3', '4', '5', '6', '7',
                                          '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

// An empty string that is present becomes "", which a reader of the JSON can tell from null.
void write_optional_string(std::string& out, const std::optional<std::string>& value) {
    if (value) {
        write_json_string(out, *value);
    } else {
        out += "null";
    }
}

// Length of the valid UTF-8 sequence at text[at], or 0 when none starts there; then
// `ill_formed` is the length of the maximal ill-formed subpart that starts there (the lead
// byte and the continuation bytes that still fitted), which one U+FFFD replaces.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at, std::size_t& ill_formed) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the range tests below
    // without this cast.
    const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // These bounds are narrowed for the second byte only, where overlong forms, surrogates and too
    // large values show.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        // Continuation bytes, 0xC0, 0xC1 and 0xF5 upwards cannot lead a sequence, so each is
        // replaced alone.
        ill_formed = 1;
        return 0;
    }
    for (std::size_t index = 1; index < length; ++index) {
        // For F0 9F 98 at the end of the text, index 3 fails and ill_formed is 3. For E0 80, index
        // 1 fails because 80 is below A0, so ill_formed is 1 and the 80 is judged afresh.
        if (at + index >= text.size() || byte(at + index) < low || byte(at + index) > high) {
            ill_formed = index;
            return 0;
        }
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

// Length of the Unicode White_Space character encoded at the start of text, or 0.
std::size_t leading_white_space(std::string_view text) {
    if (text.empty()) return 0;
    const auto byte = [&](std::size_t index) {
        // Past the end this gives 0, which equals none of the bytes compared below, so a cut-off
        // character is not white space.
        return index < text.size() ? static_cast<unsigned char>(text[index]) : 0u;
    };
    const unsigned first = byte(0);
    if ((first >= 0x09 && first <= 0x0D) || first == 0x20) return 1;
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
        // The match must fill the whole suffix. For E2 80 83 the suffixes 83 and 80 83 match
        // nothing, and the third try returns 3.
        if (leading_white_space(text.substr(text.size() - length)) == length) return length;
    }
    return 0;
}

}  // namespace

bool continues_content_id(unsigned char byte) {
    if (byte >= 0x80) return true;
    if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')) {
        return true;
    }
    // The ':' must stay out of this set: the CidReferences constructor relies on it to end an id.
    static constexpr std::string_view id_punctuation = "!#$%&*+-./=?@^_`{|}~";
    return id_punctuation.find(static_cast<char>(byte)) != std::string_view::npos;
}

void write_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char character : text) {
        // The unsigned value keeps UTF-8 bytes from passing the control character test below, as
        // negative chars would.
        const auto byte = static_cast<unsigned char>(character);
        switch (character) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += hex_digits[byte >> 4];
                    out += hex_digits[byte & 0x0F];
                } else {
                    // Bytes from 0x80 up are copied unchecked, so the output is valid UTF-8 only
                    // if the text was.
                    out += character;
                }
        }
    }
    out += '"';
}

// The leading comma means another member must already be written; the caller closes the object.
void write_remote_content(std::string& out, bool remote_content) {
    out += ",\"remoteContent\":";
    out += remote_content ? "true" : "false";
}

std::string to_json(const EmailView& view) {
    std::string out;
    // An estimate that saves reallocations; escapes can make the result longer, and the string
    // then grows.
    out.reserve(256 + view.subject.size() + (view.html ? view.html->size() : 0) + (view.text ? view.text->size() : 0) +
                64 * view.attachments.size());
    out += "{\"subject\":";
    write_json_string(out, view.subject);
    out += ",\"from\":";
    write_json_string(out, view.from);
    out += ",\"to\":";
    write_json_string(out, view.to);
    out += ",\"cc\":";
    write_json_string(out, view.cc);
    out += ",\"date\":";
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
        std::size_t ill_formed = 0;
        const std::size_t length = utf8_sequence_length(text, at, ill_formed);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string valid_utf8(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t ill_formed = 0;
        const std::size_t length = utf8_sequence_length(text, at, ill_formed);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // A failed step sets ill_formed to at least 1, so the loop advances.
            at += ill_formed;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

// Returns a part of the caller's view without copying, so the underlying text must outlive the
// result.
std::string_view trim_white_space(std::string_view text) {
    while (const std::size_t length = leading_white_space(text)) text.remove_prefix(length);
    while (const std::size_t length = trailing_white_space(text)) text.remove_suffix(length);
    return text;
}

std::string_view cid_reference_id(std::string_view content_id) {
    const auto is_bracket = [](char character) { return character == '<' || character == '>'; };
    while (!content_id.empty() && is_bracket(content_id.front())) content_id.remove_prefix(1);
    while (!content_id.empty() && is_bracket(content_id.back())) content_id.remove_suffix(1);
    return content_id;
}

std::size_t find_cid_reference(std::string_view html, std::string_view id, std::size_t from) {
    // Without this an empty id would match any "cid:" followed by a character that ends an id.
    if (id.empty()) return std::string_view::npos;
    static constexpr std::string_view scheme = "cid:";
    while (from < html.size()) {
        const std::size_t at = html.find(scheme, from);
        if (at == std::string_view::npos) return at;
        const std::size_t id_start = at + scheme.size();
        // compare stops at the end of html, so a reference cut short there is unequal rather than
        // read past the end.
        if (html.compare(id_start, id.size(), id) == 0) {
            const std::size_t after = id_start + id.size();
            if (after >= html.size() || !continues_content_id(static_cast<unsigned char>(html[after]))) {
                return at;
            }
        }
        // Resumes right after the scheme, since another reference may start inside the text just
        // compared: in "cid:xcid:y" the id "y" is found at 5.
        from = id_start;
    }
    return std::string_view::npos;
}

namespace {

constexpr std::string_view cid_scheme = "cid:";

// The searching that ids with other characters may cost one message: a few hundred passes
// over a large HTML body.
constexpr std::uint64_t cid_search_budget = 256ull * 1024 * 1024;

bool is_simple_id(std::string_view id) {
    for (const char character : id) {
        if (!continues_content_id(static_cast<unsigned char>(character))) return false;
    }
    return true;
}

}  // namespace

// The set holds views into html, not copies. The search resumes after each scheme rather than
// after the id, so "cid:xcid:y" stores both "xcid" and "y".
CidReferences::CidReferences(std::string_view html) : html_(html), search_budget_(cid_search_budget) {
    // The characters of an id run up to the first one that cannot continue it, and ':' is
    // one of those, so the runs after the references never overlap.
    for (std::size_t at = html.find(cid_scheme); at != std::string_view::npos;
         at = html.find(cid_scheme, at + cid_scheme.size())) {
        const std::size_t id_start = at + cid_scheme.size();
        std::size_t id_end = id_start;
        while (id_end < html.size() && continues_content_id(static_cast<unsigned char>(html[id_end]))) {
            ++id_end;
        }
        if (id_end > id_start) simple_ids_.insert(html.substr(id_start, id_end - id_start));
    }
}

bool CidReferences::references(std::string_view content_id) {
    const std::string_view id = cid_reference_id(content_id);
    if (id.empty()) return false;
    // Each stored id runs to its last possible character, so equality gives the search's whole-id
    // match: "image10" in the set does not answer for "image1".
    if (is_simple_id(id)) return simple_ids_.contains(id);
    // Testing before subtracting keeps the unsigned budget from wrapping. HTML longer than the
    // whole budget is never searched.
    if (search_budget_ < html_.size()) return false;
    // Charges the full length even when the match comes early; a body of 8 MiB allows 32 searches.
    search_budget_ -= html_.size();
    return find_cid_reference(html_, id) != std::string_view::npos;
}

bool is_embedded_inline(std::string_view mime, std::uint64_t size, std::string_view content_id,
                        CidReferences& html_references) {
    // The reference test stands last so that parts of another type or too large spend none of the
    // search budget.
    return mime.starts_with("image/") && size <= max_inline_picture_bytes && html_references.references(content_id);
}

bool is_embedded_inline(std::string_view mime, std::uint64_t size, std::string_view content_id, std::string_view html) {
    // Scans the HTML anew with a full budget on each call; for many parts of one message, share
    // one CidReferences through the other overload.
    CidReferences references(html);
    return is_embedded_inline(mime, size, content_id, references);
}

}  // namespace message
