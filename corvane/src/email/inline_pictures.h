#pragma once
// The pictures that a message carries for its HTML: found by their "cid:" references while
// the sanitised HTML is written, and written in their place as data: URLs.

#include "email/sanitize_email_html.h"

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace email {

class InlinePictures {
public:
    // Takes the parts that qualify: an "image/" type (byte for byte), at most 5 MiB, and an
    // id that is not empty once its angle brackets are gone. The first part wins an id.
    explicit InlinePictures(const std::vector<InlinePart>& inline_parts);

    bool empty() const { return simple_ids_.empty() && other_ids_.empty(); }

    struct Match {
        std::size_t reference_length;  // "cid:" and the id
        const std::string* data_url;   // "data:<mime>;base64,<content>", not escaped
    };

    // The picture that the reference at text[at] (which starts with "cid:") names, if any.
    std::optional<Match> match(std::string_view text, std::size_t at);

private:
    struct Picture {
        const InlinePart* part;
        std::size_t order;
        std::string url;  // made when first needed
    };

    std::deque<std::string> ids_;
    std::unordered_map<std::string_view, Picture> simple_ids_;
    std::vector<std::pair<std::string_view, Picture>> other_ids_;  // ids that hold a delimiter
};

}  // namespace email
