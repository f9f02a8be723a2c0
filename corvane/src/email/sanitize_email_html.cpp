/*
 * Joins a parsed message's header fields, body, attachment list and file bytes into one
 * OpenedEmail, and detects network references in HTML. The combined entry point cleans the HTML
 * when there is one and hands the outcome to the assembling step, where an HTML body takes
 * precedence over plain text. The reference scan stands apart: it works on the string alone and
 * changes nothing.
 */
#include "email/sanitize_email_html.h"

namespace email {

namespace {

// lower_prefix must already be lower case, since folding applies to text alone. It covers ASCII
// letters by adding 32, so 'H' (72) compares as 'h' (104); other bytes compare as they are.
bool starts_with_ignoring_case(std::string_view text, std::string_view lower_prefix) {
    if (text.size() < lower_prefix.size()) return false;
    for (std::size_t index = 0; index < lower_prefix.size(); ++index) {
        char character = text[index];
        if (character >= 'A' && character <= 'Z') character = static_cast<char>(character + 32);
        if (character != lower_prefix[index]) return false;
    }
    return true;
}

}  // namespace

bool refers_to_remote_content(std::string_view sanitized_html) {
    const std::string_view text = sanitized_html;
    for (const std::string_view pattern : {"src=", "background=", "url(", "@import"}) {
        const char first_lower = pattern[0];
        const char first_upper =
            (first_lower >= 'a' && first_lower <= 'z') ? static_cast<char>(first_lower - 32) : first_lower;
        for (std::size_t at = 0; at < text.size(); ++at) {
            if (text[at] != first_lower && text[at] != first_upper) continue;
            if (!starts_with_ignoring_case(text.substr(at), pattern)) continue;
            std::size_t value = at + pattern.size();
            while (value < text.size() && (text[value] == ' ' || text[value] == '"' || text[value] == '\'')) {
                ++value;
            }
            const std::string_view rest = text.substr(value);
            // Two leading slashes name a host and borrow the page's scheme. Values such as "cid:"
            // and "data:" match none of the three, so embedded pictures do not count as remote.
            if (starts_with_ignoring_case(rest, "http:") || starts_with_ignoring_case(rest, "https:") ||
                rest.starts_with("//")) {
                return true;
            }
        }
    }
    return false;
}

message::OpenedEmail assemble_email(HeaderFields headers, std::optional<SanitizedBody> body,
                                    std::optional<std::string> text, std::vector<message::AttachmentInfo> attachments,
                                    std::vector<message::Bytes> files) {
    message::OpenedEmail email;
    email.view.subject = std::move(headers.subject);
    email.view.from = std::move(headers.from);
    email.view.to = std::move(headers.to);
    email.view.cc = std::move(headers.cc);
    email.view.date = std::move(headers.date);
    email.view.attachments = std::move(attachments);
    email.files = std::move(files);
    // The optional decides, not the length of the string: a body whose html is empty still sets
    // view.html to "" and drops the text.
    if (body) {
        email.view.html = std::move(body->html);
        email.view.remote_content = body->remote_content;
    } else {
        email.view.text = std::move(text);
    }
    return email;
}

message::OpenedEmail sanitize_email_html(HeaderFields headers, std::optional<std::string> html,
                                         std::optional<std::string> text, const std::vector<InlinePart>& inline_parts,
                                         std::vector<message::AttachmentInfo> attachments,
                                         std::vector<message::Bytes> files) {
    std::optional<SanitizedBody> body;
    if (html) body = sanitize_body(*html, inline_parts);
    return assemble_email(std::move(headers), std::move(body), std::move(text), std::move(attachments),
                          std::move(files));
}

}  // namespace email
