#pragma once
// Display text of an address header as GMime gives it.

#include <gmime/gmime.h>

#include <string>

namespace email {

// The display texts (message::format_sender) of every address, the members of groups in
// group order with the group names left out, joined with ", ". No addresses: "".
std::string join_addresses(InternetAddressList* addresses);

}  // namespace email
