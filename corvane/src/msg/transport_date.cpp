/*
 * Finds the first usable Date line in a block of transport headers and has the MIME date code turn
 * its value into RFC 3339. The scan works on views, so the headers must outlive the value that
 * first_date_line_value returns.
 */
#include "msg/transport_date.h"

#include "email/mime_date.h"
#include "msg/message_properties.h"

namespace msg {

namespace {

bool starts_with_date_field(std::string_view line) {
    constexpr std::string_view field = "date:";
    // A bare "Date:" is skipped and the search goes on, while "Date: " counts and ends it. The
    // test also keeps the indexing below in range.
    if (line.size() < 6) {
        return false;
    }
    for (std::size_t index = 0; index < field.size(); ++index) {
        char character = line[index];
        if (character >= 'A' && character <= 'Z') {
            character = static_cast<char>(character - 'A' + 'a');
        }
        if (character != field[index]) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string_view> first_date_line_value(std::string_view headers) {
    while (!headers.empty()) {
        const std::size_t line_feed = headers.find('\n');
        std::string_view line = headers.substr(0, line_feed);
        // After the last line the rest is empty, which ends the loop.
        headers = line_feed == std::string_view::npos ? std::string_view{} : headers.substr(line_feed + 1);
        // Removed before the length test, so that "Date:" with a CRLF ending still counts as five
        // bytes.
        if (line_feed != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (starts_with_date_field(line)) {
            return trim_white_space(line.substr(5));
        }
    }
    return std::nullopt;
}

std::optional<std::string> date_from_transport_headers(std::string_view headers) {
    const std::optional<std::string_view> value = first_date_line_value(headers);
    if (!value) {
        return std::nullopt;
    }
    // The value is read as the .eml reader reads a Date field.
    return email::rfc3339_date(*value);
}

}  // namespace msg
