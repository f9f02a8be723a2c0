#pragma once
// A quick scan that bounds how deep elements nest, and how many attributes a tag has, before
// the HTML parser sees the text. Browsers cap the depth of their trees too; what lies deeper
// is flattened: start tags past the cap (and their end tags) are dropped, their content stays
// where the cap is. Attributes past the cap are dropped from their tag: the parser compares
// each new attribute with all earlier ones of its tag.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace email {

inline constexpr std::size_t max_nesting_depth = 256;

// No element that the sanitiser keeps allows a tenth of this many attributes.
inline constexpr std::size_t max_attributes_per_tag = 256;

// Formatting elements (b, font, a, ...) that the parser opens again after each block they
// were cut off by: past this many waiting at once, further ones are dropped, so that a small
// text cannot make the parser build millions of copies.
inline constexpr std::size_t max_open_formatting = 16;

// The text with tags past max_depth (and formatting tags past max_open_formatting) removed,
// and each tag's attributes after its first max_attributes, or nothing when nothing had to go.
std::optional<std::string> cap_markup(std::string_view html, std::size_t max_depth = max_nesting_depth,
                                      std::size_t max_attributes = max_attributes_per_tag);

}  // namespace email
