#pragma once

// Semantic versions: parsing, text and precedence.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// A semantic version (MAJOR.MINOR.PATCH with an optional pre-release part after
// "-" and optional build metadata after "+").
//
// Ordering follows semantic-version precedence: the numbers first, then a
// version with a pre-release part orders below the same version without one;
// pre-release identifiers compare one by one, numeric ones as numbers and
// below alphanumeric ones, and a shorter list of equal identifiers orders
// lower. Build metadata plays no part in ordering or equality.
class SemanticVersion {
public:
    SemanticVersion(std::uint64_t major, std::uint64_t minor, std::uint64_t patch,
                    std::vector<std::string> pre_release = {}, std::vector<std::string> build = {});

    // Strict parse: no leading "v", no surrounding spaces, no leading zeros in
    // numeric parts. Nothing when the text is not a semantic version.
    static std::optional<SemanticVersion> parse(std::string_view text);

    std::uint64_t major() const { return major_; }
    std::uint64_t minor() const { return minor_; }
    std::uint64_t patch() const { return patch_; }
    const std::vector<std::string>& pre_release() const { return pre_release_; }
    const std::vector<std::string>& build() const { return build_; }

    // The canonical text, such as "1.2.3-beta.1+build.5".
    std::string text() const;

    friend std::strong_ordering operator<=>(const SemanticVersion& left, const SemanticVersion& right);
    friend bool operator==(const SemanticVersion& left, const SemanticVersion& right) {
        return (left <=> right) == std::strong_ordering::equal;
    }

private:
    std::uint64_t major_;
    std::uint64_t minor_;
    std::uint64_t patch_;
    std::vector<std::string> pre_release_;
    std::vector<std::string> build_;
};

}  // namespace config
