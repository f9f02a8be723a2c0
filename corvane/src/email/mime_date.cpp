/*
 * Converts a mail header date to RFC 3339 text through GMime, which is initialised on first use.
 */
#include "email/mime_date.h"

#include <gmime/gmime.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace email {

void ensure_gmime_initialized() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

std::optional<std::string> rfc3339_date(std::string_view header_value) {
    ensure_gmime_initialized();
    // GMime needs a NUL-terminated string, which a string_view does not promise.
    const std::string value(header_value);
    GDateTime* date = g_mime_utils_header_decode_date(value.c_str());
    if (!date) return std::nullopt;
    const GTimeSpan offset = g_date_time_get_utc_offset(date);
    char text[64];
    int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", g_date_time_get_year(date),
                               g_date_time_get_month(date), g_date_time_get_day_of_month(date),
                               g_date_time_get_hour(date), g_date_time_get_minute(date), g_date_time_get_second(date));
    g_date_time_unref(date);
    // Copied out here because the offset below reuses the buffer.
    std::string result(text, static_cast<std::size_t>(length));
    // The span is in microseconds. The sign is taken from offset later, so the division and
    // remainder work on a positive count: -0330 gives 210 minutes, written as "-03:30".
    const long long offset_minutes = std::llabs(offset / G_TIME_SPAN_MINUTE);
    if (offset_minutes == 0) {
        result += 'Z';
    } else {
        length = std::snprintf(text, sizeof text, "%c%02lld:%02lld", offset < 0 ? '-' : '+', offset_minutes / 60,
                               offset_minutes % 60);
        result.append(text, static_cast<std::size_t>(length));
    }
    return result;
}

}  // namespace email
