#pragma once
// The final step of both message readers: inline pictures into the HTML body, clean it with
// fixed allow-lists and flag content on the network.

#include "message/email_view.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace email {

// One picture candidate a reader hands to the sanitising step; it borrows the reader's bytes.
struct InlinePart {
    std::string content_id;  // as the message gives it, angle brackets included where present
    std::string mime;        // "type/subtype"
    message::ByteView bytes;
};

// The header fields that pass into the result unchanged.
struct HeaderFields {
    std::string subject;
    std::string from;
    std::string to;
    std::string cc;
    std::optional<std::string> date;
};

// An HTML body after the sanitising step.
struct SanitizedBody {
    std::string html;
    bool remote_content = false;
    // One flag per inline part, in the order given: true when the part's picture was written
    // into the HTML. A reference can stand where the cleaner removes it (a comment, a script,
    // an attribute that goes) or past the size cap; a part whose flag is false is shown
    // nowhere, so the reader lists it as an attachment.
    std::vector<bool> pictures_written;
};

// Writes the pictures into the HTML body, sanitises it and flags content on the network.
SanitizedBody sanitize_body(std::string_view html, const std::vector<InlinePart>& inline_parts);

// Puts the finished message together. With a body: html is set, text is dropped and
// remote_content comes from the body. Without: text stays and remote_content is false.
message::OpenedEmail assemble_email(HeaderFields headers, std::optional<SanitizedBody> body,
                                    std::optional<std::string> text, std::vector<message::AttachmentInfo> attachments,
                                    std::vector<message::Bytes> files);

// Both steps at once: sanitize_body when there is an HTML body, then assemble_email. The
// readers use the two steps themselves, so that an inline part whose picture the HTML does
// not show after all is listed rather than lost; a caller of this function must know that
// every inline part it gives is shown or does not matter. Never fails.
message::OpenedEmail sanitize_email_html(HeaderFields headers, std::optional<std::string> html,
                                         std::optional<std::string> text, const std::vector<InlinePart>& inline_parts,
                                         std::vector<message::AttachmentInfo> attachments,
                                         std::vector<message::Bytes> files);

// The allow-list cleaner: parses html as a fragment in a <div>, removes everything not
// allowed and serialises the rest. Where a "cid:" reference in an attribute value or in text
// names one of the pictures (an "image/" type, at most 5 MiB), its data: URL is written
// instead, as long as the text stays below max_working_text_bytes; later references stay.
// This gives what writing the pictures in first and then sanitising gives (a reference that
// is written with character references is found as well), without making the parser read
// megabytes of Base64; the data URLs are escaped like every other value.
std::string sanitize_html(std::string_view html, const std::vector<InlinePart>& inline_parts = {});

// Whether a URL-valued attribute (href, src) keeps its value: a relative reference, or an
// absolute URL with an allowed scheme that parses as a browser parses it (WHATWG URL), the
// scheme read as a browser reads it.
bool is_url_allowed(std::string_view value);

// The sanitised text grows no further than this while pictures are written into it.
inline constexpr std::size_t max_working_text_bytes = 64 * 1024 * 1024;

// True when the sanitised HTML refers to content on the network (src=, background=, url(,
// @import followed by http:, https: or //).
bool refers_to_remote_content(std::string_view sanitized_html);

}  // namespace email
