#pragma once

// The date of an Outlook message, taken from its transport headers (the
// Internet header block that the message kept when it was received).

#include <optional>
#include <string>
#include <string_view>

namespace msg {

// The value of the first line that begins with "date:" (any case) and is at
// least six bytes long, without surrounding white space; a folded
// continuation is not joined. None when no line qualifies.
std::optional<std::string_view> first_date_line_value(std::string_view headers);

// That value read by the MIME parser as a Date field and written as RFC 3339
// in the offset the field states ("2003-07-01T10:52:37+02:00", or "...Z" for
// a zero offset). None when no line qualifies or the first one does not read
// as a date.
std::optional<std::string> date_from_transport_headers(std::string_view headers);

}  // namespace msg
