#pragma once
// The message model that the viewer shows, and what a message reader returns.
//
// How a reader fills it (the .eml reader email::read_eml, the .msg reader msg::read_msg):
//  - A reader takes the whole file as bytes and returns a ReadResult: an OpenedEmail, or
//    std::nullopt when the bytes hold no message (the viewer then shows its fallback entry).
//  - It collects the header texts (subject, from, to, cc; date as RFC 3339 text or none), one
//    body (HTML or plain text, never both), the attachments and their bytes, and the inline
//    picture candidates, sanitises the HTML body with email::sanitize_body and puts the
//    OpenedEmail together with email::assemble_email (corvane/src/email/sanitize_email_html.h,
//    target corvane_email).
//  - Address texts come from message::format_sender below (name and address of one person).
//  - A part referenced from the HTML body is left out of the attachment list only when
//    message::is_embedded_inline below says so and the sanitised HTML shows its picture; every
//    other part is listed, so no part vanishes.
//  - Every text in the model is valid UTF-8 (message::valid_utf8 mends one that is not).
//    Attachment bytes are the part's content as sent (transfer encoding removed, nothing else).
//  - files[i] holds the content of view.attachments[i]; view.attachments[i].size == files[i].size().

#include "message/bytes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace message {

// One attachment as the viewer page lists it.
struct AttachmentInfo {
    std::string name;  // file name given by the message, or a substitute; may hold any characters
    std::uint64_t size = 0;
    std::string mime;  // "type/subtype"; "application/octet-stream" when the message gives none

    bool operator==(const AttachmentInfo&) const = default;
};

// The message as the viewer page sees it.
struct EmailView {
    std::string subject;
    std::string from;
    std::string to;
    std::string cc;
    std::optional<std::string> date;  // RFC 3339, e.g. "2024-03-05T09:07:03+01:00"
    std::optional<std::string> html;  // sanitised HTML; never set together with text
    std::optional<std::string> text;
    std::vector<AttachmentInfo> attachments;
    bool remote_content = false;  // the sanitised HTML refers to content on the network

    bool operator==(const EmailView&) const = default;
};

// One stored message: the view and the content of each attachment, in the same order.
struct OpenedEmail {
    EmailView view;
    std::vector<Bytes> files;

    bool operator==(const OpenedEmail&) const = default;
};

// What every message reader returns: the message, or nothing when the bytes hold no message.
using ReadResult = std::optional<OpenedEmail>;

// The compact JSON form of the view, as the viewer page receives it: members "subject",
// "from", "to", "cc", "date", "html", "text", "attachments", "remoteContent", in this order,
// none ever left out (absent values are null).
std::string to_json(const EmailView& view);

// Appends one JSON string (quotes included) to out.
void write_json_string(std::string& out, std::string_view text);

// Appends the last member of the JSON object: ,"remoteContent":true|false
void write_remote_content(std::string& out, bool remote_content);

// The text itself when it is valid UTF-8; otherwise a copy in which each maximal ill-formed
// subpart is replaced by one U+FFFD (the practice the Unicode Standard recommends).
bool is_valid_utf8(std::string_view text);
std::string valid_utf8(std::string_view text);

// The text without leading and trailing characters of the Unicode White_Space property.
std::string_view trim_white_space(std::string_view text);

// The largest picture that is written into the HTML instead of being listed.
inline constexpr std::uint64_t max_inline_picture_bytes = 5'242'880;

// The id that "cid:" references use: the content id with every '<' and '>' removed from
// both ends ("<logo@x>" gives "logo@x"). Characters inside stay.
std::string_view cid_reference_id(std::string_view content_id);

// Whether a character can continue a content id in a "cid:" reference: letters, digits, the
// punctuation of an address (".@-_+" and the like) and anything outside ASCII. Quotes,
// parentheses, white space, '<', '>', ',' and ';' end a reference.
bool continues_content_id(unsigned char byte);

// Position of the first "cid:<id>" reference at or after `from` in html, or npos. A reference
// matches only when the character after the id cannot continue an id, so "cid:image1" is not
// found inside "cid:image10". An empty id is never found.
std::size_t find_cid_reference(std::string_view html, std::string_view id, std::size_t from = 0);

// The "cid:" references of one HTML body, found once, so that asking about every part of a
// message costs about the length of the HTML rather than parts times length. Keeps a view of
// the HTML, which must outlive it.
class CidReferences {
public:
    explicit CidReferences(std::string_view html);

    // Whether find_cid_reference(html, cid_reference_id(content_id)) finds a reference. An id
    // made only of characters that continue an id is looked up; any other id is searched for,
    // within a bounded amount of searching per message, past which the answer is no (the
    // part is then listed as an attachment, not lost).
    bool references(std::string_view content_id);

private:
    std::string_view html_;
    std::unordered_set<std::string_view> simple_ids_;
    std::uint64_t search_budget_;
};

// The one rule both readers use: a part is embedded inline (written into the HTML as a data:
// URL and so not listed as an attachment) when its type begins with "image/" (byte for byte),
// its content is at most max_inline_picture_bytes long, and the HTML body (as the reader
// found it, before sanitising) references its content id with "cid:".
bool is_embedded_inline(std::string_view mime, std::uint64_t size, std::string_view content_id,
                        CidReferences& html_references);
bool is_embedded_inline(std::string_view mime, std::uint64_t size, std::string_view content_id, std::string_view html);

// Display text of one address: "Name <address>" when both are given and differ, otherwise
// whichever is non-empty, otherwise "". Both are trimmed of Unicode white space first.
std::string format_sender(std::optional<std::string_view> name, std::optional<std::string_view> address);

}  // namespace message
