// libFuzzer target: the HTML sanitiser with pictures to inline; the output, and the output
// of cleaning it once more, must be valid UTF-8.

#include "email/sanitize_email_html.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::uint8_t picture[] = {0x89, 'P', 'N', 'G'};
    const std::vector<email::InlinePart> parts = {{"<a>", "image/png", picture}, {"b@x", "image/gif", {}}};
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    const message::OpenedEmail email = email::sanitize_email_html({}, std::string(html), std::nullopt, parts, {}, {});
    const std::string& output = *email.view.html;
    if (!message::is_valid_utf8(output)) std::abort();
    if (!message::is_valid_utf8(email::sanitize_html(output))) std::abort();
    return 0;
}
