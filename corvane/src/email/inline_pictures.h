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
        std::size_t part;              // the part's index in the given list
    };

    // The picture that the reference at text[at] (which starts with "cid:") names, if any.
    std::optional<Match> match(std::string_view text, std::size_t at);

    // Records that the picture of the part at this index was written into the HTML.
    void mark_written(std::size_t part) { written_[part] = true; }

    // One flag per given part: whether its picture was written into the HTML.
    std::vector<bool> take_written() { return std::move(written_); }

private:
    struct Picture {
        const InlinePart* part;
        std::size_t order;
        std::string url;  // made when first needed
    };

    std::deque<std::string> ids_;
    std::unordered_map<std::string_view, Picture> simple_ids_;
    std::vector<std::pair<std::string_view, Picture>> other_ids_;  // ids that hold a delimiter
    std::vector<bool> written_;
};

}  // namespace email
