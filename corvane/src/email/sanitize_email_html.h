#pragma once
// The final step of both message readers: inline pictures into the HTML body, clean it with
// fixed allow-lists and flag content on the network.

#include "viewer/email_view.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace email {

// One picture candidate a reader hands to the sanitising step; it borrows the reader's bytes.
struct InlinePart {
    std::string content_id;  // as the message gives it, angle brackets included where present
    std::string mime;        // "type/subtype"
    viewer::ByteView bytes;
};

// The header fields that pass into the result unchanged.
struct HeaderFields {
    std::string subject;
    std::string from;
    std::string to;
    std::string cc;
    std::optional<std::string> date;
};

// Builds the finished message. With an HTML body: every "cid:" reference to a candidate that
// is an image of at most 5 MiB becomes a data: URL, the HTML is sanitised, text is dropped and
// remote_content is set from the sanitised HTML. Without: text stays, remote_content is false.
// Never fails.
viewer::OpenedEmail sanitize_email_html(HeaderFields headers, std::optional<std::string> html,
                                        std::optional<std::string> text,
                                        const std::vector<InlinePart>& inline_parts,
                                        std::vector<viewer::AttachmentInfo> attachments,
                                        std::vector<viewer::Bytes> files);

// The allow-list cleaner: parses html as a fragment in a <div>, removes everything not
// allowed and serialises the rest. Where a "cid:" reference in an attribute value or in text
// names one of the pictures (an "image/" type, at most 5 MiB), its data: URL is written
// instead, as long as the text stays below max_working_text_bytes; later references stay.
// This gives what writing the pictures in first and then sanitising gives (a reference that
// is written with character references is found as well), without making the parser read
// megabytes of Base64; the data URLs are escaped like every other value.
std::string sanitize_html(std::string_view html, const std::vector<InlinePart>& inline_parts = {});

// Whether a URL-valued attribute (href, src) keeps its value: a relative reference, or an
// absolute URL with an allowed scheme, the scheme read as a browser reads it.
bool is_url_allowed(std::string_view value);

// The sanitised text grows no further than this while pictures are written into it.
inline constexpr std::size_t max_working_text_bytes = 64 * 1024 * 1024;

// True when the sanitised HTML refers to content on the network (src=, background=, url(,
// @import followed by http:, https: or //).
bool refers_to_remote_content(std::string_view sanitized_html);

}  // namespace email
