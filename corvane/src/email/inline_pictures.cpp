/*
 * Indexes a message's pictures by content id and builds each one's data: URL on its first match.
 * The constructor puts ids that a plain scan can delimit into a hash map and the rest into a list
 * tried one by one; match() consults both, and the part given first wins.
 */
#include "email/inline_pictures.h"

#include <sodium.h>

#include <algorithm>

namespace email {

namespace {

constexpr std::string_view scheme = "cid:";

bool is_reference_character(char character) {
    return message::continues_content_id(static_cast<unsigned char>(character));
}

std::string data_url(const InlinePart& part) {
    std::string url = "data:" + part.mime + ";base64,";
    if (part.bytes.empty()) return url;
    const std::size_t prefix = url.size();
    // The length macro counts a terminating NUL: 3 bytes encode to 4 characters, so it gives 5.
    const std::size_t encoded_size = sodium_base64_ENCODED_LEN(part.bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    url.resize(prefix + encoded_size);
    sodium_bin2base64(url.data() + prefix, encoded_size, part.bytes.data(), part.bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    url.resize(url.size() - 1);  // the terminating NUL
    return url;
}

}  // namespace

// Entries keep pointers into inline_parts, so that vector must outlive this object unchanged.
InlinePictures::InlinePictures(const std::vector<InlinePart>& inline_parts) : written_(inline_parts.size(), false) {
    for (std::size_t order = 0; order < inline_parts.size(); ++order) {
        const InlinePart& part = inline_parts[order];
        if (!part.mime.starts_with("image/") || part.bytes.size() > message::max_inline_picture_bytes) {
            continue;
        }
        const std::string_view id = message::cid_reference_id(part.content_id);
        if (id.empty()) continue;
        // The maps' keys are views into ids_; a deque leaves its elements in place as it grows, so
        // they stay valid.
        const std::string_view kept = ids_.emplace_back(id);
        if (std::all_of(kept.begin(), kept.end(), is_reference_character)) {
            simple_ids_.try_emplace(kept, Picture{&part, order, {}});
        } else {
            other_ids_.emplace_back(kept, Picture{&part, order, {}});
        }
    }
}

std::optional<InlinePictures::Match> InlinePictures::match(std::string_view text, std::size_t at) {
    const std::size_t id_start = at + scheme.size();
    // A simple id runs to the first character that cannot continue it.
    std::size_t id_end = id_start;
    while (id_end < text.size() && is_reference_character(text[id_end])) ++id_end;
    Picture* found = nullptr;
    std::size_t id_length = 0;
    if (const auto simple = simple_ids_.find(text.substr(id_start, id_end - id_start)); simple != simple_ids_.end()) {
        found = &simple->second;
        id_length = id_end - id_start;
    }
    for (auto& [id, picture] : other_ids_) {
        // An entry must precede the current find in the given list, so a longer id does not win by
        // its length.
        if ((!found || picture.order < found->order) &&
            message::find_cid_reference(text.substr(at, scheme.size() + id.size() + 1), id) == 0) {
            found = &picture;
            id_length = id.size();
        }
    }
    if (!found) return std::nullopt;
    if (found->url.empty()) found->url = data_url(*found->part);
    // The URL pointer holds while this object lives, since neither container changes after
    // construction.
    return Match{scheme.size() + id_length, &found->url, found->order};
}

}  // namespace email
