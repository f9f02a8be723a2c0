#include "email/sanitize_email_html.h"

#include <sodium.h>

#include <algorithm>
#include <unordered_map>

namespace email {

namespace {

std::string data_url(const InlinePart& part) {
    std::string url = "data:" + part.mime + ";base64,";
    if (part.bytes.empty()) return url;
    const std::size_t prefix = url.size();
    const std::size_t encoded_size =
        sodium_base64_ENCODED_LEN(part.bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    url.resize(prefix + encoded_size);
    sodium_bin2base64(url.data() + prefix, encoded_size, part.bytes.data(), part.bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    url.resize(url.size() - 1);  // the terminating NUL
    return url;
}

bool is_reference_character(unsigned char byte) { return viewer::continues_content_id(byte); }

}  // namespace

std::string inline_pictures(std::string html, const std::vector<InlinePart>& inline_parts) {
    // The qualifying pictures by their reference id; the first part wins an id.
    struct Picture {
        const InlinePart* part;
        std::size_t order;
        std::string url;  // made when first needed
    };
    std::unordered_map<std::string_view, Picture> simple_ids;
    std::vector<std::pair<std::string_view, Picture>> other_ids;  // ids that hold a delimiter
    for (std::size_t order = 0; order < inline_parts.size(); ++order) {
        const InlinePart& part = inline_parts[order];
        if (!part.mime.starts_with("image/") || part.bytes.size() > viewer::max_inline_picture_bytes) {
            continue;
        }
        const std::string_view id = viewer::cid_reference_id(part.content_id);
        if (id.empty()) continue;
        const bool simple = std::all_of(id.begin(), id.end(), [](char character) {
            return is_reference_character(static_cast<unsigned char>(character));
        });
        if (simple) {
            simple_ids.try_emplace(id, Picture{&part, order, {}});
        } else {
            other_ids.emplace_back(id, Picture{&part, order, {}});
        }
    }
    if (simple_ids.empty() && other_ids.empty()) return html;

    static constexpr std::string_view scheme = "cid:";
    const std::string_view text = html;
    std::string out;
    std::size_t copied_until = 0;
    bool changed = false;
    for (std::size_t at = text.find(scheme); at != std::string_view::npos;
         at = text.find(scheme, at + 1)) {
        const std::size_t id_start = at + scheme.size();
        // The id of a simple reference runs to the first character that cannot continue it.
        std::size_t id_end = id_start;
        while (id_end < text.size() &&
               is_reference_character(static_cast<unsigned char>(text[id_end]))) {
            ++id_end;
        }
        Picture* match = nullptr;
        std::size_t match_length = 0;
        if (const auto found = simple_ids.find(text.substr(id_start, id_end - id_start));
            found != simple_ids.end()) {
            match = &found->second;
            match_length = id_end - id_start;
        }
        for (auto& [id, picture] : other_ids) {
            if ((!match || picture.order < match->order) &&
                viewer::find_cid_reference(text.substr(at, scheme.size() + id.size() + 1), id) == 0) {
                match = &picture;
                match_length = id.size();
            }
        }
        if (!match) continue;
        if (match->url.empty()) match->url = data_url(*match->part);
        const std::size_t reference_length = scheme.size() + match_length;
        const std::size_t projected =
            out.size() + (at - copied_until) + match->url.size() + (text.size() - at - reference_length);
        if (projected > max_working_text_bytes) continue;  // the reference stays as it is
        if (!changed) {
            out.reserve(std::min(max_working_text_bytes, text.size() + match->url.size()));
            changed = true;
        }
        out.append(text.substr(copied_until, at - copied_until));
        out += match->url;
        copied_until = at + reference_length;
        at = copied_until - 1;
    }
    if (!changed) return html;
    out.append(text.substr(copied_until));
    return out;
}

bool refers_to_remote_content(std::string_view sanitized_html) {
    std::string lowered(sanitized_html);
    for (char& character : lowered) {
        if (character >= 'A' && character <= 'Z') character = static_cast<char>(character + 32);
    }
    const std::string_view text = lowered;
    for (const std::string_view pattern : {"src=", "background=", "url(", "@import"}) {
        for (std::size_t at = text.find(pattern); at != std::string_view::npos;
             at = text.find(pattern, at + 1)) {
            std::size_t value = at + pattern.size();
            while (value < text.size() &&
                   (text[value] == ' ' || text[value] == '"' || text[value] == '\'')) {
                ++value;
            }
            const std::string_view rest = text.substr(value);
            if (rest.starts_with("http:") || rest.starts_with("https:") || rest.starts_with("//")) {
                return true;
            }
        }
    }
    return false;
}

viewer::OpenedEmail sanitize_email_html(HeaderFields headers, std::optional<std::string> html,
                                        std::optional<std::string> text,
                                        const std::vector<InlinePart>& inline_parts,
                                        std::vector<viewer::AttachmentInfo> attachments,
                                        std::vector<viewer::Bytes> files) {
    viewer::OpenedEmail email;
    email.view.subject = std::move(headers.subject);
    email.view.from = std::move(headers.from);
    email.view.to = std::move(headers.to);
    email.view.cc = std::move(headers.cc);
    email.view.date = std::move(headers.date);
    email.view.attachments = std::move(attachments);
    email.files = std::move(files);
    if (!html) {
        email.view.text = std::move(text);
        return email;
    }
    std::string sanitized = sanitize_html(inline_pictures(std::move(*html), inline_parts));
    email.view.remote_content = refers_to_remote_content(sanitized);
    email.view.html = std::move(sanitized);
    return email;
}

}  // namespace email
