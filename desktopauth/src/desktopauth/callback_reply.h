#pragma once

// The pages and HTTP replies of the loopback callback server.

#include <string>
#include <string_view>

namespace desktopauth {

enum class ReplyStatus { Success, Rejected, NotFound };

// The small HTML page that answers a request, with its title and message put
// in as they are (they are always fixed texts of this library).
std::string reply_page(std::string_view title, std::string_view message);

// The whole HTTP/1.1 reply: status line, headers, empty line and page. A
// rejected callback carries the message the wait ends with.
std::string reply_bytes(ReplyStatus status, std::string_view rejection_message = {});

}  // namespace desktopauth
