/*
 * Flattens a GMime address list into one display string, visiting nested groups depth first and
 * making each address's text valid UTF-8.
 */
#include "email/join_addresses.h"

#include "message/email_view.h"

#include <optional>
#include <utility>
#include <vector>

namespace email {

namespace {

std::optional<std::string_view> optional_text(const char* text) {
    if (!text) return std::nullopt;
    return std::string_view(text);
}

}  // namespace

std::string join_addresses(InternetAddressList* addresses) {
    std::string joined;
    if (!addresses) return joined;
    bool first = true;
    // Groups hold lists of their own; walk them with a stack rather than by recursion.
    std::vector<std::pair<InternetAddressList*, int>> stack{{addresses, 0}};
    while (!stack.empty()) {
        auto& [list, next] = stack.back();
        if (next >= internet_address_list_length(list)) {
            stack.pop_back();
            continue;
        }
        // Advancing next before a group is pushed makes the outer list resume after that group.
        // Pushing may reallocate the stack, so list and next must not be used after it.
        InternetAddress* address = internet_address_list_get_address(list, next++);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
            // With 64 lists on the stack, a deeper group is skipped together with its members.
            if (members && stack.size() < 64) stack.emplace_back(members, 0);
            continue;
        }
        std::optional<std::string_view> mailbox;
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            mailbox = optional_text(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
        }
        // A flag, not joined.empty(), decides this, so an address with empty text still gets its
        // separator.
        if (!first) joined += ", ";
        first = false;
        joined +=
            message::valid_utf8(message::format_sender(optional_text(internet_address_get_name(address)), mailbox));
    }
    return joined;
}

}  // namespace email
