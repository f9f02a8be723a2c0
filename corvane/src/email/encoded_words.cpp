/*
 * Finds encoded words in a header value and rewrites neighbouring ones as a single word.
 * join_encoded_words scans for "=?", has encoded_word_at parse and decode a word there, and
 * gathers followers of the same charset into a run. A run of two or more has its decoded bytes
 * strung together and encoded again; all text outside such runs is copied as it stands. Decoding
 * fails as a whole rather than in part, so a malformed word never enters a run.
 */
#include "email/encoded_words.h"

#include <glib.h>

#include <optional>
#include <vector>

namespace email {

namespace {

// One well-formed encoded word, "=?charset?B?payload?=" or "=?charset?Q?payload?=".
struct EncodedWord {
    std::size_t begin = 0;
    std::size_t end = 0;       // just after its "?="
    // A view into the parsed value, which must outlive the word; the decoded bytes are a copy.
    std::string_view charset;  // without an RFC 2231 language ("*en")
    std::string bytes;         // its payload decoded
};

bool is_charset_character(char character) {
    static constexpr std::string_view others = "!#$%&'*+-^_`{|}~";
    return g_ascii_isalnum(character) || others.find(character) != std::string_view::npos;
}

bool same_charset(std::string_view first, std::string_view second) {
    return first.size() == second.size() && g_ascii_strncasecmp(first.data(), second.data(), first.size()) == 0;
}

bool is_white_space(char character) {
    return character == ' ' || character == '\t' || character == '\r' || character == '\n';
}

// Base64 as an encoded word carries it: the alphabet, then at most two "=" that complete the
// last group. A missing padding is forgiven; a group of a single character is not.
std::optional<std::string> decode_base64(std::string_view payload) {
    std::size_t data_length = payload.find('=');
    if (data_length == std::string_view::npos) data_length = payload.size();
    for (std::size_t at = 0; at < data_length; ++at) {
        const char character = payload[at];
        // GLib's decoder skips characters outside the alphabet instead of failing, so they are
        // refused here.
        if (!g_ascii_isalnum(character) && character != '+' && character != '/') return std::nullopt;
    }
    const std::size_t padding = payload.size() - data_length;
    if (payload.substr(data_length).find_first_not_of('=') != std::string_view::npos) return std::nullopt;
    // One character left over carries six bits, too few for a byte. With padding present the whole
    // length must be a multiple of four: "w6Q=" (3 + 1) and the unpadded "w6Q" pass, "w6Q==" does
    // not.
    if (data_length % 4 == 1 || (padding > 0 && (padding > 2 || payload.size() % 4 != 0))) return std::nullopt;
    std::string padded(payload.substr(0, data_length));
    padded.append((4 - data_length % 4) % 4, '=');
    if (padded.empty()) return std::string();
    gsize length = 0;
    guchar* decoded = g_base64_decode(padded.c_str(), &length);
    std::string bytes(reinterpret_cast<const char*>(decoded), length);
    g_free(decoded);
    return bytes;
}

// RFC 2047's "Q": "_" is a space, "=" and two hexadecimal digits a byte, the rest as it stands.
std::optional<std::string> decode_q(std::string_view payload) {
    std::string bytes;
    for (std::size_t at = 0; at < payload.size(); ++at) {
        const char character = payload[at];
        if (character == '_') {
            bytes += ' ';
        } else if (character == '=') {
            // Both digits must lie inside the payload: "=C3" gives 12 * 16 + 3 = 195, while "=C"
            // at the end fails the whole word.
            if (at + 2 >= payload.size()) return std::nullopt;
            const int high = g_ascii_xdigit_value(payload[at + 1]);
            const int low = g_ascii_xdigit_value(payload[at + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            bytes += static_cast<char>(high * 16 + low);
            at += 2;
        } else {
            bytes += character;
        }
    }
    return bytes;
}

// The encoded word that starts at `at`, when one does and its payload decodes.
std::optional<EncodedWord> encoded_word_at(std::string_view value, std::size_t at) {
    if (value.substr(at, 2) != "=?") return std::nullopt;
    std::size_t position = at + 2;
    const std::size_t charset_begin = position;
    while (position < value.size() && is_charset_character(value[position])) ++position;
    std::string_view charset = value.substr(charset_begin, position - charset_begin);
    // The "*" is a charset character, so the scan above took a language along: "UTF-8*en" is cut
    // to "UTF-8".
    charset = charset.substr(0, charset.find('*'));
    if (charset.empty() || position + 3 > value.size() || value[position] != '?' || value[position + 2] != '?') {
        return std::nullopt;
    }
    const char encoding = g_ascii_toupper(value[position + 1]);
    if (encoding != 'B' && encoding != 'Q') return std::nullopt;
    const std::size_t payload_begin = position + 3;
    position = payload_begin;
    while (position < value.size() && value[position] != '?' && g_ascii_isgraph(value[position])) ++position;
    // The scan stopped at the first "?", space, control or non-ASCII byte, or at the end; only
    // "?=" there makes a word.
    if (value.substr(position, 2) != "?=") return std::nullopt;
    const std::string_view payload = value.substr(payload_begin, position - payload_begin);
    std::optional<std::string> bytes = encoding == 'B' ? decode_base64(payload) : decode_q(payload);
    if (!bytes) return std::nullopt;
    return EncodedWord{at, position + 2, charset, std::move(*bytes)};
}

}  // namespace

std::string join_encoded_words(std::string_view value) {
    std::string joined;
    std::size_t copied = 0;  // value up to here is in `joined`
    std::size_t search = 0;
    while (true) {
        const std::size_t start = value.find("=?", search);
        if (start == std::string_view::npos) break;
        std::optional<EncodedWord> word = encoded_word_at(value, start);
        if (!word) {
            // Only one character on, since a real word may begin within the text just refused.
            search = start + 1;
            continue;
        }
        std::vector<EncodedWord> run{std::move(*word)};
        search = run.back().end;
        while (true) {
            std::size_t next = run.back().end;
            while (next < value.size() && is_white_space(value[next])) ++next;
            std::optional<EncodedWord> following = encoded_word_at(value, next);
            if (!following) break;
            // A word of another charset starts the next run.
            search = next;
            if (!same_charset(following->charset, run.front().charset)) break;
            run.push_back(std::move(*following));
            search = run.back().end;
        }
        // copied stays put, so a lone word goes out later with the text around it.
        if (run.size() < 2) continue;
        std::string bytes;
        for (const EncodedWord& part : run) bytes += part.bytes;
        // For "w6Q=" and "w7Y=" the bytes C3 A4 and C3 B6 become "w6TDtg==", with padding at the
        // end alone.
        gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
        // Brings over the text since the last joined run; white space between the run's own words
        // is dropped.
        joined.append(value.substr(copied, run.front().begin - copied));
        joined += "=?";
        joined += run.front().charset;
        joined += "?B?";
        joined += encoded;
        joined += "?=";
        g_free(encoded);
        copied = run.back().end;
    }
    // A joined run ends past 0, so 0 means that nothing was joined.
    if (copied == 0) return std::string(value);
    joined.append(value.substr(copied));
    return joined;
}

}  // namespace email
