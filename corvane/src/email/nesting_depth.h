#pragma once
// A quick scan that bounds how deep elements nest before the HTML parser sees the text.
// Browsers cap the depth of their trees too; what lies deeper is flattened: start tags past
// the cap (and their end tags) are dropped, their content stays where the cap is.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace email {

inline constexpr std::size_t max_nesting_depth = 256;

// The text with tags past max_depth removed, or nothing when no tag had to go.
std::optional<std::string> cap_nesting_depth(std::string_view html,
                                             std::size_t max_depth = max_nesting_depth);

}  // namespace email
