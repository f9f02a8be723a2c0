#include "email/url_authority.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace email {

namespace {

bool is_ascii_digit(char character) {
    return character >= '0' && character <= '9';
}

int hex_value(char character) {
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'a' && character <= 'f') return character - 'a' + 10;
    if (character >= 'A' && character <= 'F') return character - 'A' + 10;
    return -1;
}

char ascii_lower(char character) {
    return (character >= 'A' && character <= 'Z') ? static_cast<char>(character + 32) : character;
}

bool is_forbidden_host_code_point(char character) {
    switch (character) {
        case '\0':
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain_code_point(char character) {
    const auto byte = static_cast<unsigned char>(character);
    return is_forbidden_host_code_point(character) || byte <= 0x1F || character == '%' || byte == 0x7F;
}

std::vector<std::string_view> split_on_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (std::size_t at = text.find('.'); at != std::string_view::npos; at = text.find('.', from)) {
        parts.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    parts.push_back(text.substr(from));
    return parts;
}

// An IPv4 address part: decimal, "0x" hexadecimal or "0" octal. Values past 2^32 are kept at
// 2^32, which fails every range check as the exact value would.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    constexpr std::uint64_t ceiling = std::uint64_t{1} << 32;
    std::uint64_t value = 0;
    for (const char character : part) {
        const int digit = hex_value(character);
        if (digit < 0 || digit >= radix) return std::nullopt;
        value = std::min(ceiling, value * radix + digit);
    }
    return value;
}

bool ends_in_a_number(std::string_view domain) {
    std::vector<std::string_view> parts = split_on_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        return std::all_of(last.begin() + 2, last.end(), [](char c) { return hex_value(c) >= 0; });
    }
    return false;
}

bool ipv4_parses(std::string_view domain) {
    std::vector<std::string_view> parts = split_on_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return false;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const auto number = ipv4_number(parts[index]);
        if (!number) return false;
        const bool last = index + 1 == parts.size();
        if (!last && *number > 255) return false;
        if (last && *number >= (std::uint64_t{1} << (8 * (5 - parts.size())))) return false;
    }
    return true;
}

// The IPv6 parser of the URL Standard, for its verdict only.
bool ipv6_parses(std::string_view input) {
    std::size_t pointer = 0;
    int piece_index = 0;
    bool compressed = false;
    const auto at = [&](std::size_t position) { return position < input.size() ? input[position] : '\0'; };
    const auto at_end = [&] { return pointer >= input.size(); };
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') return false;
        pointer += 2;
        ++piece_index;
        compressed = true;
    }
    while (!at_end()) {
        if (piece_index == 8) return false;
        if (input[pointer] == ':') {
            if (compressed) return false;
            ++pointer;
            ++piece_index;
            compressed = true;
            continue;
        }
        std::size_t length = 0;
        while (length < 4 && !at_end() && hex_value(input[pointer]) >= 0) {
            ++pointer;
            ++length;
        }
        if (!at_end() && input[pointer] == '.') {
            if (length == 0) return false;
            pointer -= length;
            if (piece_index > 6) return false;
            int numbers_seen = 0;
            while (!at_end()) {
                if (numbers_seen > 0) {
                    if (input[pointer] == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return false;
                    }
                }
                if (at_end() || !is_ascii_digit(input[pointer])) return false;
                int piece = -1;
                while (!at_end() && is_ascii_digit(input[pointer])) {
                    const int number = input[pointer] - '0';
                    if (piece == -1) {
                        piece = number;
                    } else if (piece == 0) {
                        return false;
                    } else {
                        piece = piece * 10 + number;
                    }
                    if (piece > 255) return false;
                    ++pointer;
                }
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return false;
            break;
        }
        if (!at_end() && input[pointer] == ':') {
            ++pointer;
            if (at_end()) return false;
        } else if (!at_end()) {
            return false;
        }
        ++piece_index;
    }
    return compressed || piece_index == 8;
}

std::string percent_decode(std::string_view input) {
    std::string output;
    output.reserve(input.size());
    for (std::size_t index = 0; index < input.size(); ++index) {
        if (input[index] == '%' && index + 2 < input.size() && hex_value(input[index + 1]) >= 0 &&
            hex_value(input[index + 2]) >= 0) {
            output += static_cast<char>(hex_value(input[index + 1]) * 16 + hex_value(input[index + 2]));
            index += 2;
        } else {
            output += input[index];
        }
    }
    return output;
}

bool needs_idna(std::string_view domain) {
    for (const char character : domain) {
        if (static_cast<unsigned char>(character) >= 0x80) return true;
    }
    for (const std::string_view label : split_on_dots(domain)) {
        if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
            label[3] == '-') {
            return true;
        }
    }
    return false;
}

// UTS #46 ToASCII as the URL Standard asks for it: nontransitional, with the bidi and joiner
// checks, without the STD3 rules, the hyphen checks or the DNS length checks.
std::optional<std::string> domain_to_ascii_with_idna(const std::string& domain) {
    static UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* created = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status);
        return U_SUCCESS(status) ? created : nullptr;
    }();
    if (!idna || domain.size() > 0x7FFF'FFFF) return std::nullopt;
    constexpr std::uint32_t ignored_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    std::string result(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length =
            uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), result.data(),
                                   static_cast<int32_t>(result.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            result.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0) return std::nullopt;
        result.resize(static_cast<std::size_t>(length));
        return result;
    }
    return std::nullopt;
}

// The host parser's verdict on a host of the given kind (brackets included, no port).
bool host_parses(SchemeKind kind, std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        if (host.size() < 2 || host.back() != ']') return false;
        return ipv6_parses(host.substr(1, host.size() - 2));
    }
    if (kind == SchemeKind::not_special) {
        // An opaque host: anything but the forbidden code points, percent-encoded as needed.
        for (const char character : host) {
            if (is_forbidden_host_code_point(character)) return false;
        }
        return true;
    }
    std::string domain = percent_decode(host);
    if (needs_idna(domain)) {
        auto ascii = domain_to_ascii_with_idna(domain);
        if (!ascii) return false;
        domain = std::move(*ascii);
    } else {
        for (char& character : domain) character = ascii_lower(character);
    }
    if (domain.empty()) return false;
    for (const char character : domain) {
        if (is_forbidden_domain_code_point(character)) return false;
    }
    return !ends_in_a_number(domain) || ipv4_parses(domain);
}

}  // namespace

bool url_parses(SchemeKind kind, std::string_view after_scheme) {
    const bool special = kind == SchemeKind::special;
    std::string_view rest = after_scheme;
    if (special) {
        // Any run of slashes and backslashes comes before the authority.
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    } else {
        // Without "//" the rest is a path or an opaque path, neither of which can fail.
        if (rest.substr(0, 2) != "//") return true;
        rest.remove_prefix(2);
    }
    std::size_t authority_end = 0;
    while (authority_end < rest.size()) {
        const char character = rest[authority_end];
        if (character == '/' || character == '?' || character == '#' || (special && character == '\\')) {
            break;
        }
        ++authority_end;
    }
    std::string_view authority = rest.substr(0, authority_end);
    // The last "@" ends the credentials, which never fail; a host must follow them.
    if (const std::size_t at_sign = authority.rfind('@'); at_sign != std::string_view::npos) {
        authority.remove_prefix(at_sign + 1);
        if (authority.empty()) return false;
    }
    // The host ends at the first ":" outside brackets.
    bool inside_brackets = false;
    std::size_t host_end = 0;
    for (; host_end < authority.size(); ++host_end) {
        const char character = authority[host_end];
        if (character == '[') inside_brackets = true;
        if (character == ']') inside_brackets = false;
        if (character == ':' && !inside_brackets) break;
    }
    const std::string_view host = authority.substr(0, host_end);
    if (host_end < authority.size()) {
        if (host.empty()) return false;
        const std::string_view port = authority.substr(host_end + 1);
        std::uint32_t value = 0;
        for (const char character : port) {
            if (!is_ascii_digit(character)) return false;
            value = value * 10 + static_cast<std::uint32_t>(character - '0');
            if (value > 65535) return false;
        }
    } else if (special && host.empty()) {
        return false;
    }
    return host_parses(kind, host);
}

}  // namespace email
