#include "msg/msg_reader.h"

#include "msg/attachment_storages.h"
#include "msg/code_page.h"
#include "msg/compound_file.h"
#include "email/sanitize_email_html.h"
#include "msg/message_properties.h"
#include "msg/text_decoding.h"
#include "msg/transport_date.h"

#include <string>
#include <utility>
#include <vector>

namespace msg {

namespace {

constexpr std::string_view root_storage = "/";

std::optional<std::string> sender_address(const CompoundFile& file, CodePage code_page) {
    std::optional<std::string> address =
        read_msg_string_property(file, root_storage, tag::sender_smtp_address, code_page);
    if (!address) {
        address = read_msg_string_property(file, root_storage, tag::sender_email_address, code_page);
    }
    // An Exchange-internal sender (an "/O=..." distinguished name) is no
    // address to show.
    if (address && address->find('@') == std::string::npos) {
        return std::nullopt;
    }
    return address;
}

// The HTML body: the binary form first (one trailing 00 dropped; UTF-8 when
// well-formed, else ISO-8859-1), then the text form.
std::optional<std::string> html_body(const CompoundFile& file, CodePage code_page) {
    if (std::optional<Bytes> bytes = read_msg_property_stream(file, root_storage, tag::html, property_type_binary)) {
        return html_from_bytes(*bytes);
    }
    return read_msg_string_property(file, root_storage, tag::html, code_page);
}

// One attachment storage whose data could be read, in listing order.
struct FoundAttachment {
    Bytes contents;
    std::optional<std::string> name;
    std::string mime;
    std::optional<std::string> content_id;
    bool embeddable = false;      // message::is_embedded_inline holds
    std::size_t inline_part = 0;  // its index among the inline parts, when embeddable
};

std::vector<FoundAttachment> read_attachments(const CompoundFile& file, const std::optional<std::string>& html,
                                              CodePage code_page) {
    std::vector<FoundAttachment> found;
    message::CidReferences html_references(html ? std::string_view(*html) : std::string_view());
    // The whole listing is taken before any attachment property is read.
    const std::vector<std::string> storages = list_msg_attachments(file);
    for (const std::string& storage : storages) {
        std::optional<Bytes> contents = read_msg_property_stream(file, storage, tag::attach_data, property_type_binary);
        if (!contents) {
            // An attached message or object keeps its data in a storage: passed over.
            continue;
        }
        FoundAttachment attachment;
        attachment.contents = std::move(*contents);
        attachment.name = read_msg_string_property(file, storage, tag::attach_long_filename, code_page);
        if (!attachment.name) {
            attachment.name = read_msg_string_property(file, storage, tag::attach_filename, code_page);
        }
        attachment.mime =
            read_msg_string_property(file, storage, tag::attach_mime, code_page).value_or("application/octet-stream");
        attachment.content_id = read_msg_string_property(file, storage, tag::attach_content_id, code_page);
        attachment.embeddable = attachment.content_id && html &&
                                message::is_embedded_inline(attachment.mime, attachment.contents.size(),
                                                            *attachment.content_id, html_references);
        found.push_back(std::move(attachment));
    }
    return found;
}

}  // namespace

message::ReadResult read_msg_file(message::ByteView bytes) {
    const Result<CompoundFile> opened = CompoundFile::open(bytes);
    if (!opened) {
        return std::nullopt;
    }
    const CompoundFile& file = opened.value();
    // The 8-bit texts of the message and of its attachments are in the item's code page.
    const CodePage code_page = message_code_page(file);

    email::HeaderFields headers;
    headers.subject = read_msg_string_property(file, root_storage, tag::subject, code_page).value_or("");
    const std::optional<std::string> address = sender_address(file, code_page);
    const std::optional<std::string> name = read_msg_string_property(file, root_storage, tag::sender_name, code_page);
    headers.from = message::format_sender(name, address);
    headers.to = read_msg_string_property(file, root_storage, tag::display_to, code_page).value_or("");
    headers.cc = read_msg_string_property(file, root_storage, tag::display_cc, code_page).value_or("");
    if (const std::optional<std::string> transport =
            read_msg_string_property(file, root_storage, tag::transport_headers, code_page)) {
        headers.date = date_from_transport_headers(*transport);
    }
    std::optional<std::string> html = html_body(file, code_page);
    std::optional<std::string> text = read_msg_string_property(file, root_storage, tag::body, code_page);

    std::vector<FoundAttachment> found = read_attachments(file, html, code_page);
    std::vector<email::InlinePart> inline_parts;
    for (FoundAttachment& attachment : found) {
        if (attachment.embeddable) {
            attachment.inline_part = inline_parts.size();
            inline_parts.push_back({*attachment.content_id, attachment.mime, attachment.contents});
        }
    }
    std::optional<email::SanitizedBody> body;
    if (html) {
        body = email::sanitize_body(*html, inline_parts);
    }
    // A picture that the HTML shows is not listed and not counted; one that it does not show
    // after all (its reference stood where the cleaner removed it) is listed like a file.
    std::vector<message::AttachmentInfo> listed;
    std::vector<message::Bytes> contents;
    for (FoundAttachment& attachment : found) {
        if (attachment.embeddable && body->pictures_written[attachment.inline_part]) {
            continue;
        }
        if (!attachment.name) {
            attachment.name = "Attachment " + std::to_string(listed.size() + 1);
        }
        listed.push_back({std::move(*attachment.name), attachment.contents.size(), std::move(attachment.mime)});
        contents.push_back(std::move(attachment.contents));
    }
    return email::assemble_email(std::move(headers), std::move(body), std::move(text), std::move(listed),
                                 std::move(contents));
}

}  // namespace msg
