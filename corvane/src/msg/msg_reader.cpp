#include "msg_reader.h"

#include "attachment_storages.h"
#include "compound_file.h"
#include "email/sanitize_email_html.h"
#include "message_properties.h"
#include "text_decoding.h"
#include "transport_date.h"

#include <string>
#include <utility>
#include <vector>

namespace msg {

namespace {

namespace tag {
constexpr std::uint16_t subject = 0x0037;
constexpr std::uint16_t transport_headers = 0x007D;
constexpr std::uint16_t sender_name = 0x0C1A;
constexpr std::uint16_t sender_email_address = 0x0C1F;
constexpr std::uint16_t display_cc = 0x0E03;
constexpr std::uint16_t display_to = 0x0E04;
constexpr std::uint16_t body = 0x1000;
constexpr std::uint16_t html = 0x1013;
constexpr std::uint16_t attach_data = 0x3701;
constexpr std::uint16_t attach_filename = 0x3704;
constexpr std::uint16_t attach_long_filename = 0x3707;
constexpr std::uint16_t attach_mime = 0x370E;
constexpr std::uint16_t attach_content_id = 0x3712;
constexpr std::uint16_t sender_smtp_address = 0x5D01;
}  // namespace tag

constexpr std::string_view root_storage = "/";

std::optional<std::string> sender_address(const CompoundFile& file) {
    std::optional<std::string> address = read_msg_string_property(file, root_storage, tag::sender_smtp_address);
    if (!address) {
        address = read_msg_string_property(file, root_storage, tag::sender_email_address);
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
std::optional<std::string> html_body(const CompoundFile& file) {
    if (std::optional<Bytes> bytes = read_msg_property_stream(file, root_storage, tag::html, property_type_binary)) {
        return html_from_bytes(*bytes);
    }
    return read_msg_string_property(file, root_storage, tag::html);
}

struct InlinePicture {
    std::string content_id;
    std::string mime;
    Bytes bytes;
};

struct Attachments {
    std::vector<viewer::AttachmentInfo> listed;
    std::vector<viewer::Bytes> contents;
    std::vector<InlinePicture> inline_pictures;
};

Attachments read_attachments(const CompoundFile& file, const std::optional<std::string>& html) {
    Attachments attachments;
    // The whole listing is taken before any attachment property is read.
    const std::vector<std::string> storages = list_msg_attachments(file);
    for (const std::string& storage : storages) {
        std::optional<Bytes> contents = read_msg_property_stream(file, storage, tag::attach_data, property_type_binary);
        if (!contents) {
            // An attached message or object keeps its data in a storage: passed over.
            continue;
        }
        std::optional<std::string> name = read_msg_string_property(file, storage, tag::attach_long_filename);
        if (!name) {
            name = read_msg_string_property(file, storage, tag::attach_filename);
        }
        std::string mime =
            read_msg_string_property(file, storage, tag::attach_mime).value_or("application/octet-stream");
        const std::optional<std::string> content_id = read_msg_string_property(file, storage, tag::attach_content_id);

        if (content_id && html && viewer::is_embedded_inline(mime, contents->size(), *content_id, *html)) {
            attachments.inline_pictures.push_back({*content_id, std::move(mime), std::move(*contents)});
            continue;
        }
        if (!name) {
            name = "Attachment " + std::to_string(attachments.listed.size() + 1);
        }
        attachments.listed.push_back({std::move(*name), contents->size(), std::move(mime)});
        attachments.contents.push_back(std::move(*contents));
    }
    return attachments;
}

}  // namespace

viewer::ReadResult read_msg_file(viewer::ByteView bytes) {
    const Result<CompoundFile> opened = CompoundFile::open(bytes);
    if (!opened) {
        return std::nullopt;
    }
    const CompoundFile& file = opened.value();

    email::HeaderFields headers;
    headers.subject = read_msg_string_property(file, root_storage, tag::subject).value_or("");
    const std::optional<std::string> address = sender_address(file);
    const std::optional<std::string> name = read_msg_string_property(file, root_storage, tag::sender_name);
    headers.from = email::format_sender(name, address);
    headers.to = read_msg_string_property(file, root_storage, tag::display_to).value_or("");
    headers.cc = read_msg_string_property(file, root_storage, tag::display_cc).value_or("");
    if (const std::optional<std::string> transport = read_msg_string_property(file, root_storage, tag::transport_headers)) {
        headers.date = date_from_transport_headers(*transport);
    }
    std::optional<std::string> html = html_body(file);
    std::optional<std::string> text = read_msg_string_property(file, root_storage, tag::body);

    Attachments attachments = read_attachments(file, html);
    std::vector<email::InlinePart> inline_parts;
    inline_parts.reserve(attachments.inline_pictures.size());
    for (const InlinePicture& picture : attachments.inline_pictures) {
        inline_parts.push_back({picture.content_id, picture.mime, picture.bytes});
    }
    return email::sanitize_email_html(std::move(headers), std::move(html), std::move(text), inline_parts,
                                      std::move(attachments.listed), std::move(attachments.contents));
}

}  // namespace msg
