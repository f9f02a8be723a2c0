/*
 * Parses version texts into three numbers with optional pre-release and build identifiers, writes
 * them back as text, and orders them. parse() cuts from the right, first the build part and then
 * the pre-release part, and what is left must be three numbers. Text that breaks a rule gives
 * nullopt rather than a partial version. Comparison relies on the form parse() enforces, above all
 * on numeric pre-release identifiers without leading zeros.
 */
#include "config/semantic_version.h"

#include <algorithm>
#include <charconv>

namespace config {
namespace {

bool is_digit(char character) {
    return character >= '0' && character <= '9';
}

bool is_identifier_character(char character) {
    return is_digit(character) || (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           character == '-';
}

bool is_numeric(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
    // "0" is accepted and "01" is not; signs and empty text already fail is_numeric().
    if (!is_numeric(text) || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone can still exceed 64 bits: 18446744073709551616 is one too many, and from_chars
    // reports it as out of range.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;  // too large
    }
    return value;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and empty text gives one empty part. The
// callers depend on this to refuse doubled, leading and trailing dots. The parts are views into
// `text`, whose characters must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Dot-separated identifiers of a pre-release part or build metadata. Numeric
// pre-release identifiers may not have leading zeros; build identifiers may.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text, bool numeric_must_be_canonical) {
    std::vector<std::string> identifiers;
    for (const std::string_view identifier : split(text, '.')) {
        if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(), is_identifier_character)) {
            return std::nullopt;
        }
        if (numeric_must_be_canonical && is_numeric(identifier) && !parse_number(identifier)) {
            return std::nullopt;
        }
        // Copies the characters, so the result no longer depends on the caller's text.
        identifiers.emplace_back(identifier);
    }
    return identifiers;
}

std::strong_ordering compare_identifiers(const std::string& left, const std::string& right) {
    const bool left_numeric = is_numeric(left);
    const bool right_numeric = is_numeric(right);
    if (left_numeric && right_numeric) {
        // Canonical numbers: the longer one is larger, equal lengths compare by text.
        if (left.size() != right.size()) {
            // "9" against "10" is decided here by length, 1 against 2, where plain text order
            // would put "10" first.
            return left.size() <=> right.size();
        }
        return left.compare(right) <=> 0;
    }
    // A numeric identifier orders below one with a letter or hyphen: "1" comes before "alpha".
    if (left_numeric != right_numeric) {
        return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    // Byte order, in which upper case comes before lower case: "Beta" is less than "alpha".
    return left.compare(right) <=> 0;
}

std::string join(const std::vector<std::string>& identifiers) {
    std::string text;
    for (const std::string& identifier : identifiers) {
        if (!text.empty()) {
            text += '.';
        }
        text += identifier;
    }
    return text;
}

}  // namespace

SemanticVersion::SemanticVersion(std::uint64_t major, std::uint64_t minor, std::uint64_t patch,
                                 std::vector<std::string> pre_release, std::vector<std::string> build)
    : major_(major), minor_(minor), patch_(patch), pre_release_(std::move(pre_release)), build_(std::move(build)) {}

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
    std::vector<std::string> build;
    // The build part has to go first because it may contain hyphens: in "1.0.0+a-b" a search for
    // '-' over the whole text would cut inside it.
    if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        auto identifiers = parse_identifiers(text.substr(plus + 1), false);
        if (!identifiers) {
            return std::nullopt;
        }
        build = std::move(*identifiers);
        text = text.substr(0, plus);
    }
    std::vector<std::string> pre_release;
    // The first hyphen starts the pre-release part and later ones belong to its identifiers, so
    // "1.0.0-rc-1" has the single identifier "rc-1".
    if (const std::size_t hyphen = text.find('-'); hyphen != std::string_view::npos) {
        auto identifiers = parse_identifiers(text.substr(hyphen + 1), true);
        if (!identifiers) {
            return std::nullopt;
        }
        pre_release = std::move(*identifiers);
        text = text.substr(0, hyphen);
    }
    const std::vector<std::string_view> numbers = split(text, '.');
    if (numbers.size() != 3) {
        return std::nullopt;
    }
    const auto major = parse_number(numbers[0]);
    const auto minor = parse_number(numbers[1]);
    const auto patch = parse_number(numbers[2]);
    if (!major || !minor || !patch) {
        return std::nullopt;
    }
    return SemanticVersion(*major, *minor, *patch, std::move(pre_release), std::move(build));
}

std::string SemanticVersion::text() const {
    std::string text = std::to_string(major_) + '.' + std::to_string(minor_) + '.' + std::to_string(patch_);
    if (!pre_release_.empty()) {
        text += '-' + join(pre_release_);
    }
    if (!build_.empty()) {
        text += '+' + join(build_);
    }
    return text;
}

// Build metadata takes no part: "1.0.0+a" and "1.0.0+b" come out equal here, though text() tells
// them apart.
std::strong_ordering operator<=>(const SemanticVersion& left, const SemanticVersion& right) {
    if (const auto order = left.major_ <=> right.major_; order != 0) {
        return order;
    }
    if (const auto order = left.minor_ <=> right.minor_; order != 0) {
        return order;
    }
    if (const auto order = left.patch_ <=> right.patch_; order != 0) {
        return order;
    }
    // A release orders above any of its pre-releases.
    if (left.pre_release_.empty() || right.pre_release_.empty()) {
        if (left.pre_release_.empty() == right.pre_release_.empty()) {
            return std::strong_ordering::equal;
        }
        return left.pre_release_.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    const std::size_t common = std::min(left.pre_release_.size(), right.pre_release_.size());
    for (std::size_t index = 0; index < common; ++index) {
        if (const auto order = compare_identifiers(left.pre_release_[index], right.pre_release_[index]); order != 0) {
            return order;
        }
    }
    // When all shared identifiers are equal, the longer list is larger: "1.0.0-alpha" orders
    // before "1.0.0-alpha.1".
    return left.pre_release_.size() <=> right.pre_release_.size();
}

}  // namespace config
