/*
 * Builds the display text of an address from trimmed views, copying only into the result.
 */
#include "message/email_view.h"

namespace message {

namespace {

// An absent text becomes an empty view, so it counts the same as a blank one.
std::string_view trim(std::optional<std::string_view> text) {
    if (!text) return {};
    return trim_white_space(*text);
}

}  // namespace

std::string format_sender(std::optional<std::string_view> name, std::optional<std::string_view> address) {
    const std::string_view trimmed_name = trim(name);
    const std::string_view trimmed_address = trim(address);
    // Compared byte for byte, so a difference in case shows both.
    if (!trimmed_name.empty() && !trimmed_address.empty() && trimmed_name != trimmed_address) {
        std::string text;
        text.reserve(trimmed_name.size() + trimmed_address.size() + 3);
        text.append(trimmed_name).append(" <").append(trimmed_address).append(">");
        return text;
    }
    if (!trimmed_name.empty()) return std::string(trimmed_name);
    return std::string(trimmed_address);
}

}  // namespace message
