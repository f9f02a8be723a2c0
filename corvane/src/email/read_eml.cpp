// Reads an Internet message with GMime and decides what the viewer gets: the header texts,
// one body (the first text/html leaf not marked as an attachment, else the first such
// text/plain leaf), and every other leaf as an attachment in document order, nested
// messages included. Pictures that the HTML embeds by "cid:" go into the HTML instead.

#include "email/read_eml.h"

#include "email/encoded_words.h"
#include "email/join_addresses.h"
#include "email/mime_date.h"
#include "email/sanitize_email_html.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace email {

namespace {

template <typename T>
struct GObjectDeleter {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GObjectPointer = std::unique_ptr<T, GObjectDeleter<T>>;

// The last header of that name, or null.
GMimeHeader* last_header(GMimeObject* object, const char* name) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
    for (int index = g_mime_header_list_get_count(headers) - 1; index >= 0; --index) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, index);
        if (g_ascii_strcasecmp(g_mime_header_get_name(header), name) == 0) return header;
    }
    return nullptr;
}

// The raw value of a header without its folding and final line break.
std::string unfolded(const char* raw) {
    std::string text;
    for (const char* at = raw; *at; ++at) {
        if (*at == '\r' || *at == '\n') continue;
        text += *at;
    }
    return text;
}

// The text of the last header of that name: unfolded and decoded, otherwise as written
// (blanks around it stay; only the one blank after the colon goes).
std::string header_text(GMimeObject* object, const char* name) {
    GMimeHeader* header = last_header(object, name);
    if (!header) return {};
    const char* raw = g_mime_header_get_raw_value(header);
    if (!raw) return {};
    char* decoded = g_mime_utils_header_decode_text(nullptr, join_encoded_words(unfolded(raw)).c_str());
    std::string_view text = decoded ? decoded : "";
    if (text.starts_with(' ')) text.remove_prefix(1);
    std::string result = message::valid_utf8(text);
    g_free(decoded);
    return result;
}

// The display text of the last header of that name, read as an address list.
std::string address_text(GMimeObject* object, const char* name) {
    GMimeHeader* header = last_header(object, name);
    if (!header) return {};
    const char* raw = g_mime_header_get_raw_value(header);
    if (!raw) return {};
    GObjectPointer<InternetAddressList> addresses(
        internet_address_list_parse(nullptr, join_encoded_words(raw).c_str()));
    return join_addresses(addresses.get());
}

std::optional<std::string> date_text(GMimeObject* object) {
    GMimeHeader* header = last_header(object, "Date");
    if (!header) return std::nullopt;
    const char* value = g_mime_header_get_value(header);
    if (!value) return std::nullopt;
    return rfc3339_date(value);
}

message::Bytes stream_bytes(GMimeStream* stream) {
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    if (!array || array->len == 0) return {};
    return message::Bytes(array->data, array->data + array->len);
}

// A multipart whose boundary is missing, or never occurs: the parser finds no parts in it and
// keeps its whole body as the text before the first part. Mail programs show that body as
// text, and so is it read here: as a text/plain leaf whose content is that text.
bool is_unsplit_multipart(GMimeObject* object) {
    return GMIME_IS_MULTIPART(object) && g_mime_multipart_get_count(GMIME_MULTIPART(object)) == 0 &&
           g_mime_multipart_get_prologue(GMIME_MULTIPART(object)) != nullptr;
}

// The content of a leaf: the transfer-decoded bytes of a part, the raw text of a nested
// message, the text of an unsplit multipart; nothing for anything else.
message::Bytes leaf_content(GMimeObject* object) {
    GObjectPointer<GMimeStream> stream(g_mime_stream_mem_new());
    if (GMIME_IS_PART(object)) {
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
        if (!content) return {};
        g_mime_data_wrapper_write_to_stream(content, stream.get());
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (!message) return {};
        g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, stream.get());
    } else if (is_unsplit_multipart(object)) {
        const std::string_view text = g_mime_multipart_get_prologue(GMIME_MULTIPART(object));
        return message::Bytes(text.begin(), text.end());
    } else {
        return {};
    }
    return stream_bytes(stream.get());
}

// Where the parts of a message lie in the file, found again in its bytes: the parser gives
// an attached message only as it writes it anew (with its own line breaks), while a saved
// attachment must be the bytes the file holds.
class RawParts {
public:
    explicit RawParts(message::ByteView file) : file_(reinterpret_cast<const char*>(file.data()), file.size()) {}

    // The bytes of an attached message (leaf, below the message's top part) as the file
    // holds them: the body of its part, up to the line break before the next boundary.
    // Nothing when the file does not show the structure the parser found, or when the
    // attached message is transfer-encoded.
    std::optional<message::Bytes> nested_message(GMimeObject* top_part, GMimeObject* leaf) const {
        const char* declared = g_mime_object_get_header(leaf, "Content-Transfer-Encoding");
        const GMimeContentEncoding encoding =
            declared ? g_mime_content_encoding_from_string(declared) : GMIME_CONTENT_ENCODING_DEFAULT;
        if (encoding == GMIME_CONTENT_ENCODING_BASE64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
            encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
            return std::nullopt;
        }
        std::vector<int> path;
        if (!find_path(top_part, leaf, path)) return std::nullopt;
        std::string_view body = body_of(file_);
        GMimeObject* object = top_part;
        for (const int index : path) {
            GMimeMultipart* multipart = GMIME_MULTIPART(object);
            const char* boundary = g_mime_multipart_get_boundary(multipart);
            if (!boundary || !*boundary) return std::nullopt;
            const std::vector<std::string_view> parts = split(body, boundary);
            if (parts.size() != static_cast<std::size_t>(g_mime_multipart_get_count(multipart))) return std::nullopt;
            body = body_of(parts[static_cast<std::size_t>(index)]);
            object = g_mime_multipart_get_part(multipart, index);
        }
        return message::Bytes(body.begin(), body.end());
    }

private:
    // The child indexes from the top part down to the leaf, through multiparts only.
    static bool find_path(GMimeObject* object, GMimeObject* leaf, std::vector<int>& path) {
        struct Step {
            GMimeObject* object;
            int next;
        };
        std::vector<Step> stack{{object, 0}};
        while (!stack.empty()) {
            Step& step = stack.back();
            if (step.object == leaf) {
                for (std::size_t at = 0; at + 1 < stack.size(); ++at) path.push_back(stack[at].next - 1);
                return true;
            }
            if (!GMIME_IS_MULTIPART(step.object) || is_unsplit_multipart(step.object) ||
                step.next >= g_mime_multipart_get_count(GMIME_MULTIPART(step.object))) {
                stack.pop_back();
                continue;
            }
            GMimeObject* child = g_mime_multipart_get_part(GMIME_MULTIPART(step.object), step.next++);
            stack.push_back({child, 0});
        }
        return false;
    }

    // What follows the header block of a part (its first empty line); empty when there is none.
    static std::string_view body_of(std::string_view part) {
        std::size_t line = 0;
        while (line < part.size()) {
            const std::size_t end = part.find('\n', line);
            if (end == std::string_view::npos) return {};
            const std::size_t length = end - line;
            if (length == 0 || (length == 1 && part[line] == '\r')) return part.substr(end + 1);
            line = end + 1;
        }
        return {};
    }

    // The parts between the boundary lines of a multipart body: each from the line after one
    // boundary line to the line break before the next. A boundary line begins with "--" and
    // the boundary, followed by "--", blanks or the line's end.
    static std::vector<std::string_view> split(std::string_view body, std::string_view boundary) {
        std::vector<std::string_view> parts;
        std::size_t part_start = std::string_view::npos;
        for (std::size_t line = 0; line < body.size();) {
            std::size_t end = body.find('\n', line);
            if (end == std::string_view::npos) end = body.size();
            if (is_boundary_line(body.substr(line, end - line), boundary)) {
                if (part_start != std::string_view::npos) {
                    std::size_t part_end = line;
                    if (part_end > part_start && body[part_end - 1] == '\n') --part_end;
                    if (part_end > part_start && body[part_end - 1] == '\r') --part_end;
                    parts.push_back(body.substr(part_start, part_end - part_start));
                }
                const std::string_view rest = body.substr(line + 2 + boundary.size());
                if (rest.starts_with("--")) return parts;
                part_start = std::min(end + 1, body.size());
            }
            line = end + 1;
        }
        // No closing boundary: the last part runs to the end.
        if (part_start != std::string_view::npos) parts.push_back(body.substr(part_start));
        return parts;
    }

    static bool is_boundary_line(std::string_view line, std::string_view boundary) {
        if (!line.starts_with("--") || line.substr(2, boundary.size()) != boundary) return false;
        const std::string_view rest = line.substr(2 + boundary.size());
        if (rest.starts_with("--")) return true;
        return std::all_of(rest.begin(), rest.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
    }

    std::string_view file_;
};

// Converts text in the given character set to UTF-8, or gives nothing when the bytes are
// not valid in it. Text without a character set is UTF-8 when it is valid UTF-8 and
// Windows-1252 (else Latin-1) otherwise; an unknown character set counts as UTF-8.
std::optional<std::string> convert(std::string_view raw, const char* iconv_name) {
    iconv_t converter = g_mime_iconv_open("UTF-8", iconv_name);
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(raw.size() * 2 + 16, '\0');
    char* input = const_cast<char*>(raw.data());
    std::size_t input_left = raw.size();
    std::size_t written = 0;
    bool failed = false;
    while (true) {
        char* output = out.data() + written;
        std::size_t output_left = out.size() - written;
        const std::size_t result =
            iconv(converter, input_left ? &input : nullptr, input_left ? &input_left : nullptr, &output, &output_left);
        written = out.size() - output_left;
        if (result != static_cast<std::size_t>(-1)) {
            if (input_left == 0) break;
            continue;
        }
        if (errno != E2BIG) {
            failed = true;
            break;
        }
        out.resize(out.size() * 2);
    }
    g_mime_iconv_close(converter);
    if (failed) return std::nullopt;
    out.resize(written);
    if (!message::is_valid_utf8(out)) return std::nullopt;
    return out;
}

std::optional<std::string> to_utf8(const message::Bytes& bytes, const char* charset) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!charset) {
        if (message::is_valid_utf8(raw)) return std::string(raw);
        if (auto text = convert(raw, "WINDOWS-1252")) return text;
        return convert(raw, "ISO-8859-1");
    }
    const char* iconv_name = g_mime_charset_iconv_name(charset);
    const bool utf8_family =
        !iconv_name || g_ascii_strcasecmp(iconv_name, "utf-8") == 0 || g_ascii_strcasecmp(iconv_name, "utf8") == 0 ||
        g_ascii_strcasecmp(iconv_name, "us-ascii") == 0 || g_ascii_strcasecmp(iconv_name, "ascii") == 0;
    if (!utf8_family) {
        if (auto text = convert(raw, iconv_name)) return text;
    }
    if (message::is_valid_utf8(raw)) return std::string(raw);
    return std::nullopt;
}

// The body text of a text leaf, or nothing when its bytes are not valid in its charset.
std::optional<std::string> body_text(GMimeObject* leaf) {
    return to_utf8(leaf_content(leaf), g_mime_object_get_content_type_parameter(leaf, "charset"));
}

bool is_marked_as_attachment(GMimeObject* object) {
    const char* disposition = g_mime_object_get_disposition(object);
    return disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
}

bool is_text_type(GMimeObject* object, const char* subtype) {
    if (is_unsplit_multipart(object)) return g_ascii_strcasecmp(subtype, "plain") == 0;
    GMimeContentType* type = g_mime_object_get_content_type(object);
    return GMIME_IS_PART(object) && type && g_mime_content_type_is_type(type, "text", subtype);
}

// "type/subtype" of the part's Content-Type header, or nothing when the part has none.
std::optional<std::string> declared_type(GMimeObject* object) {
    if (is_unsplit_multipart(object)) return "text/plain";
    if (!last_header(object, "Content-Type")) return std::nullopt;
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (!type || !g_mime_content_type_get_media_type(type)) return std::nullopt;
    std::string mime = g_mime_content_type_get_media_type(type);
    mime += '/';
    if (const char* subtype = g_mime_content_type_get_media_subtype(type)) mime += subtype;
    return message::valid_utf8(mime);
}

enum class ParameterHeader { ContentDisposition, ContentType };

// A parameter of the part's Content-Disposition or Content-Type, decoded. When joining the
// encoded words of the header (see join_encoded_words) changes it, the parameter is read from
// the joined header instead of the one GMime decoded.
std::optional<std::string> header_parameter(GMimeObject* object, ParameterHeader header, const char* name) {
    const bool disposition = header == ParameterHeader::ContentDisposition;
    const char* value = disposition ? g_mime_object_get_content_disposition_parameter(object, name)
                                    : g_mime_object_get_content_type_parameter(object, name);
    if (!value) return std::nullopt;
    std::string result = value;
    GMimeHeader* raw_header = last_header(object, disposition ? "Content-Disposition" : "Content-Type");
    const char* raw = raw_header ? g_mime_header_get_raw_value(raw_header) : nullptr;
    const std::string written = raw ? unfolded(raw) : std::string();
    const std::string joined = join_encoded_words(written);
    if (joined != written) {
        const char* reread = nullptr;
        if (disposition) {
            GObjectPointer<GMimeContentDisposition> parsed(g_mime_content_disposition_parse(nullptr, joined.c_str()));
            if (parsed && (reread = g_mime_content_disposition_get_parameter(parsed.get(), name))) result = reread;
        } else {
            GObjectPointer<GMimeContentType> parsed(g_mime_content_type_parse(nullptr, joined.c_str()));
            if (parsed && (reread = g_mime_content_type_get_parameter(parsed.get(), name))) result = reread;
        }
    }
    return message::valid_utf8(result);
}

std::string attachment_name(GMimeObject* object, std::uint64_t number) {
    if (auto filename = header_parameter(object, ParameterHeader::ContentDisposition, "filename")) {
        return std::move(*filename);
    }
    if (auto name = header_parameter(object, ParameterHeader::ContentType, "name")) {
        return std::move(*name);
    }
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (message && last_header(GMIME_OBJECT(message), "Subject")) {
            return header_text(GMIME_OBJECT(message), "Subject") + ".eml";
        }
    }
    return "Attachment " + std::to_string(number);
}

// The leaves of a message in document order, and the multipart/alternative parts around
// them: each leaf names its innermost one, and each of those its own enclosing one, so that
// a deep tree costs no more than its size.
struct Leaves {
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    struct Leaf {
        GMimeObject* object;
        std::size_t alternative;  // index into enclosing_alternative, or none
    };
    std::vector<Leaf> leaves;
    std::vector<std::size_t> enclosing_alternative;  // for each alternative part: its parent's

    // Whether two leaves lie in one multipart/alternative part (are versions of one body).
    bool are_alternatives(const Leaf& first, const Leaf& second) const {
        std::vector<bool> around_first(enclosing_alternative.size(), false);
        for (std::size_t at = first.alternative; at != none; at = enclosing_alternative[at]) {
            around_first[at] = true;
        }
        for (std::size_t at = second.alternative; at != none; at = enclosing_alternative[at]) {
            if (around_first[at]) return true;
        }
        return false;
    }
};

// Multiparts are walked with a stack, never by recursion; nested messages are leaves.
Leaves leaves_in_order(GMimeObject* root) {
    Leaves found;
    std::vector<Leaves::Leaf> stack{{root, Leaves::none}};
    while (!stack.empty()) {
        Leaves::Leaf item = stack.back();
        stack.pop_back();
        if (!item.object) continue;
        if (GMIME_IS_MULTIPART(item.object) && !is_unsplit_multipart(item.object)) {
            GMimeMultipart* multipart = GMIME_MULTIPART(item.object);
            GMimeContentType* type = g_mime_object_get_content_type(item.object);
            if (type && g_mime_content_type_is_type(type, "multipart", "alternative")) {
                found.enclosing_alternative.push_back(item.alternative);
                item.alternative = found.enclosing_alternative.size() - 1;
            }
            for (int index = g_mime_multipart_get_count(multipart) - 1; index >= 0; --index) {
                stack.push_back({g_mime_multipart_get_part(multipart, index), item.alternative});
            }
            continue;
        }
        found.leaves.push_back(item);
    }
    return found;
}

}  // namespace

message::ReadResult read_eml(message::ByteView bytes) {
    if (bytes.empty()) return std::nullopt;
    ensure_gmime_initialized();
    GObjectPointer<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    GObjectPointer<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GObjectPointer<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) return std::nullopt;
    GMimeObject* message_object = GMIME_OBJECT(message.get());
    // Bytes without a single header field are no message (a picture renamed to .eml, say).
    // The parser moves the Content-* fields to the top part, so those count as well.
    GMimeObject* top_part = g_mime_message_get_mime_part(message.get());
    const auto header_count = [](GMimeObject* object) {
        return object ? g_mime_header_list_get_count(g_mime_object_get_header_list(object)) : 0;
    };
    if (header_count(message_object) == 0 && header_count(top_part) == 0) return std::nullopt;

    // The bodies, and the attachment list in document order. Only the first text/html and
    // the first text/plain leaf (not marked as attachments) are body candidates; one whose
    // bytes are not valid text gives no body and is listed like any other part. A text body
    // that gives way to the HTML body is listed too, unless it is the HTML's alternative.
    const Leaves tree = leaves_in_order(top_part);
    const std::vector<Leaves::Leaf>& leaves = tree.leaves;
    std::optional<std::string> html;
    std::optional<std::string> text;
    const Leaves::Leaf* html_leaf = nullptr;
    const Leaves::Leaf* text_leaf = nullptr;
    bool html_tried = false;
    bool text_tried = false;
    for (const Leaves::Leaf& leaf : leaves) {
        if (is_marked_as_attachment(leaf.object)) continue;
        if (!html_tried && is_text_type(leaf.object, "html")) {
            html_tried = true;
            if ((html = body_text(leaf.object))) html_leaf = &leaf;
        } else if (!text_tried && is_text_type(leaf.object, "plain")) {
            text_tried = true;
            if ((text = body_text(leaf.object))) text_leaf = &leaf;
        }
    }
    if (html && text_leaf) {
        text.reset();
        if (!tree.are_alternatives(*html_leaf, *text_leaf)) text_leaf = nullptr;
    }
    // Every other leaf is listed, in document order, unless its picture ends up in the HTML.
    // A picture that the HTML references keeps its number even when it is not listed.
    struct Listed {
        GMimeObject* object;
        message::Bytes content;
        std::string mime;
        std::uint64_t number;
        bool embeddable;              // message::is_embedded_inline holds
        std::size_t inline_part = 0;  // its index among the inline parts, when embeddable
    };
    std::vector<Listed> listed;
    std::uint64_t number = 0;
    message::CidReferences html_references(html ? std::string_view(*html) : std::string_view());
    for (const Leaves::Leaf& leaf : leaves) {
        if (&leaf == html_leaf || &leaf == text_leaf) continue;
        const std::optional<std::string> type = declared_type(leaf.object);
        message::Bytes content = leaf_content(leaf.object);
        if (GMIME_IS_MESSAGE_PART(leaf.object)) {
            if (auto raw = RawParts(bytes).nested_message(top_part, leaf.object)) content = std::move(*raw);
        }
        const std::string mime = type.value_or("application/octet-stream");
        const char* content_id = g_mime_object_get_content_id(leaf.object);
        const bool embeddable = html && content_id && type &&
                                message::is_embedded_inline(mime, content.size(), content_id, html_references);
        listed.push_back({leaf.object, std::move(content), mime, ++number, embeddable});
    }
    std::vector<InlinePart> inline_parts;
    for (Listed& part : listed) {
        if (!part.embeddable) continue;
        part.inline_part = inline_parts.size();
        inline_parts.push_back({g_mime_object_get_content_id(part.object), part.mime, part.content});
    }

    std::optional<SanitizedBody> body;
    if (html) body = sanitize_body(*html, inline_parts);
    std::vector<message::AttachmentInfo> attachments;
    std::vector<message::Bytes> files;
    for (Listed& part : listed) {
        if (part.embeddable && body->pictures_written[part.inline_part]) continue;
        attachments.push_back({attachment_name(part.object, part.number), part.content.size(), std::move(part.mime)});
        files.push_back(std::move(part.content));
    }

    HeaderFields headers{
        header_text(message_object, "Subject"),
        address_text(message_object, "From"),
        address_text(message_object, "To"),
        address_text(message_object, "Cc"),
        date_text(message_object),
    };
    return assemble_email(std::move(headers), std::move(body), std::move(text), std::move(attachments),
                          std::move(files));
}

}  // namespace email
