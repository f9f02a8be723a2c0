#pragma once
// Dates of message headers as RFC 3339 text.

#include <optional>
#include <string>
#include <string_view>

namespace email {

// Reads an RFC 5322 date ("Tue, 5 Mar 2024 09:07:03 +0100") with GMime and writes it as
// RFC 3339 text with the header's own clock time and offset ("2024-03-05T09:07:03+01:00";
// a zero offset gives "Z"). Nothing when GMime cannot read the date.
std::optional<std::string> rfc3339_date(std::string_view header_value);

// Makes sure GMime is initialised; safe to call from any thread, any number of times.
void ensure_gmime_initialized();

}  // namespace email
