#include "email/nesting_depth.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

namespace email {

namespace {

bool is_ascii_letter(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
}

bool is_tag_space(char character) {
    return character == ' ' || character == '\t' || character == '\n' || character == '\f' || character == '\r';
}

char lower(char character) {
    return (character >= 'A' && character <= 'Z') ? static_cast<char>(character + 32) : character;
}

bool equals_ignoring_case(std::string_view text, std::size_t at, std::string_view lower_word) {
    if (text.size() - std::min(at, text.size()) < lower_word.size()) return false;
    for (std::size_t index = 0; index < lower_word.size(); ++index) {
        if (lower(text[at + index]) != lower_word[index]) return false;
    }
    return true;
}

bool in_list(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that never hold content.
bool is_void(std::string_view name) {
    return in_list(name, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img",
                          "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

// Elements whose end tag may be left out: a second one closes the first, so they cannot
// nest in themselves without a counted element between them.
bool closes_itself(std::string_view name) {
    return in_list(name, {"p",     "li", "dt", "dd",  "option", "optgroup", "tr",      "td",   "th",   "thead", "tbody",
                          "tfoot", "rb", "rt", "rtc", "rp",     "colgroup", "caption", "html", "head", "body"});
}

// Elements whose content the tokenizer reads as text up to their own end tag.
bool is_raw_text(std::string_view name) {
    return in_list(name, {"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title", "plaintext"});
}

// Start tags that end foreign (SVG, MathML) content: the parser closes the foreign elements
// and handles the tag as HTML ("font" only with a color, face or size attribute).
bool breaks_out_of_foreign_content(std::string_view name) {
    return in_list(name,
                   {"b",     "big",   "blockquote", "body",   "br",   "center", "code",  "dd", "div",  "dl",   "dt",
                    "em",    "embed", "h1",         "h2",     "h3",   "h4",     "h5",    "h6", "head", "hr",   "i",
                    "img",   "li",    "listing",    "menu",   "meta", "nobr",   "ol",    "p",  "pre",  "ruby", "s",
                    "small", "span",  "strong",     "strike", "sub",  "sup",    "table", "tt", "u",    "ul",   "var"});
}

// Formatting elements: the parser remembers them when they are closed early and opens them
// again (with their attributes) wherever content follows.
bool is_formatting(std::string_view name) {
    return in_list(name,
                   {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});
}

// Elements that put a marker into the parser's list of formatting elements.
bool is_cell(std::string_view name) {
    return in_list(name, {"td", "th", "caption"});
}
bool is_scope_marker(std::string_view name) {
    return in_list(name, {"applet", "object", "marquee", "template"});
}

struct Tag {
    std::string name;            // lower case
    std::size_t attributes = 0;  // where the attributes start
    std::size_t end = 0;         // one past the closing '>' (or the end of the text)
    bool closed = false;         // false when the text ends inside the tag
    bool self_closing = false;
    bool font_attribute = false;  // a color, face or size attribute (among those kept)
    std::string encoding;         // the encoding attribute's value, lower case
    // Where the attributes past the cap start, or npos when the tag has no more than that.
    std::size_t attributes_dropped_from = std::string_view::npos;

    bool drops_attributes() const { return attributes_dropped_from != std::string_view::npos; }
    // The end of what the parser gets to see of the attributes.
    std::size_t kept_attributes_end() const { return drops_attributes() ? attributes_dropped_from : end; }
};

// Reads a tag whose name starts at name_start, the way the tokenizer reads attributes. The
// attributes after the first max_attributes are only skipped over.
Tag read_tag(std::string_view html, std::size_t name_start, std::size_t max_attributes) {
    Tag tag;
    std::size_t attribute_count = 0;
    std::size_t at = name_start;
    std::size_t attribute_end = 0;  // one past the last attribute read
    while (at < html.size() && !is_tag_space(html[at]) && html[at] != '/' && html[at] != '>') {
        if (tag.name.size() < 32) tag.name += lower(html[at]);
        ++at;
    }
    tag.attributes = at;
    attribute_end = at;
    while (at < html.size()) {
        const char character = html[at];
        if (character == '>') {
            tag.end = at + 1;
            tag.closed = true;
            return tag;
        }
        if (is_tag_space(character)) {
            ++at;
            continue;
        }
        if (character == '/') {
            ++at;
            tag.self_closing = at < html.size() && html[at] == '>';
            continue;
        }
        // An attribute name (its first character may be '='), then perhaps a value.
        if (attribute_count++ == max_attributes) tag.attributes_dropped_from = attribute_end;
        const bool kept = !tag.drops_attributes();
        const std::size_t name_start = at++;
        while (at < html.size() && !is_tag_space(html[at]) && html[at] != '/' && html[at] != '>' && html[at] != '=') {
            ++at;
        }
        std::string attribute_name;
        for (std::size_t index = name_start; index < at && attribute_name.size() < 9; ++index) {
            attribute_name += lower(html[index]);
        }
        if (kept && (attribute_name == "color" || attribute_name == "face" || attribute_name == "size")) {
            tag.font_attribute = true;
        }
        attribute_end = at;
        while (at < html.size() && is_tag_space(html[at])) ++at;
        if (at < html.size() && html[at] == '=') {
            ++at;
            while (at < html.size() && is_tag_space(html[at])) ++at;
            std::size_t value_start = at;
            std::size_t value_end = at;
            if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
                const std::size_t close = html.find(html[at], at + 1);
                value_start = at + 1;
                value_end = close == std::string_view::npos ? html.size() : close;
                at = close == std::string_view::npos ? html.size() : close + 1;
            } else {
                while (at < html.size() && !is_tag_space(html[at]) && html[at] != '>') ++at;
                value_end = at;
            }
            attribute_end = at;
            if (kept && attribute_name == "encoding" && tag.encoding.empty()) {
                for (std::size_t index = value_start; index < value_end && tag.encoding.size() < 32; ++index) {
                    tag.encoding += lower(html[index]);
                }
            }
        }
    }
    tag.end = html.size();
    return tag;
}

// One past the end of a raw-text element's content: the position of "</name" followed by a
// character that ends a tag name, or the end of the text.
std::size_t raw_text_end(std::string_view html, std::size_t from, std::string_view name) {
    for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
        const std::size_t after = at + 2 + name.size();
        if (equals_ignoring_case(html, at + 2, name) &&
            (after >= html.size() || is_tag_space(html[after]) || html[after] == '/' || html[after] == '>')) {
            return at;
        }
    }
    return html.size();
}

std::size_t skip_past(std::string_view html, std::size_t from, std::string_view marker) {
    const std::size_t found = html.find(marker, from);
    return found == std::string_view::npos ? html.size() : found + marker.size();
}

class DepthCap {
public:
    DepthCap(std::string_view html, std::size_t max_depth, std::size_t max_attributes)
        : html_(html), max_depth_(max_depth), max_attributes_(max_attributes) {}

    std::optional<std::string> run() {
        std::size_t at = 0;
        while (at < html_.size()) {
            const std::size_t open = html_.find('<', at);
            if (open == std::string_view::npos || open + 1 >= html_.size()) break;
            at = step(open);
        }
        if (!changed_) return std::nullopt;
        output_.append(html_.substr(kept_until_));
        return std::move(output_);
    }

private:
    // Handles the markup that starts at `open` ('<'); returns where scanning goes on.
    std::size_t step(std::size_t open) {
        const char next = html_[open + 1];
        if (next == '!') {
            if (html_.compare(open, 4, "<!--") == 0) {
                // "<!-->" and "<!--->" are whole comments.
                if (html_.compare(open + 4, 1, ">") == 0) return open + 5;
                if (html_.compare(open + 4, 2, "->") == 0) return open + 6;
                std::size_t search = open + 4;
                while (true) {
                    const std::size_t close = html_.find("--", search);
                    if (close == std::string_view::npos) return html_.size();
                    if (html_.compare(close + 2, 1, ">") == 0) return close + 3;
                    if (html_.compare(close + 2, 2, "!>") == 0) return close + 4;
                    search = close + 1;
                }
            }
            if (html_.compare(open, 9, "<![CDATA[") == 0) {
                if (in_foreign() && !at_integration_point()) return skip_past(html_, open + 9, "]]>");
                // Outside foreign content this is a bogus comment, and it is made one right
                // at an integration point too: gumbo fails an assertion (and so ends the
                // program) when a CDATA section meets the table insertion modes there.
                replace(open, open + 9, "<!-[CDATA[");
            }
            return skip_past(html_, open + 2, ">");
        }
        if (next == '?') return skip_past(html_, open + 2, ">");
        if (next == '/') {
            if (open + 2 < html_.size() && is_ascii_letter(html_[open + 2])) {
                const Tag tag = read_tag(html_, open + 2, max_attributes_);
                end_tag(open, tag);
                drop_attributes_past_cap(tag);
                return tag.end;
            }
            return skip_past(html_, open + 2, ">");
        }
        if (!is_ascii_letter(next)) return open + 1;
        const Tag tag = read_tag(html_, open + 1, max_attributes_);
        const bool html_element = start_tag(open, tag);
        drop_attributes_past_cap(tag);
        // Only an HTML element can be raw text (a self-closing slash changes nothing there);
        // a tag read in foreign content makes a foreign element, such as SVG's <title>.
        if (html_element && is_raw_text(tag.name)) {
            if (tag.name == "plaintext") return html_.size();
            return raw_text_end(html_, tag.end, tag.name);
        }
        return tag.end;
    }

    // Removes the attributes past the cap from a tag that stays. What ends the tag stays
    // as it was: "/>" after a blank (so that it cannot join an unquoted value), or ">", or
    // nothing when the text ends inside the tag.
    void drop_attributes_past_cap(const Tag& tag) {
        if (!tag.drops_attributes() || kept_until_ > tag.attributes_dropped_from) return;
        if (!tag.closed) {
            drop(tag.attributes_dropped_from, tag.end);
        } else if (tag.self_closing) {
            replace(tag.attributes_dropped_from, tag.end - 2, " ");
        } else {
            drop(tag.attributes_dropped_from, tag.end - 1);
        }
    }

    // Handles a start tag; true when the parser makes an HTML element of it.
    bool start_tag(std::size_t open, const Tag& tag) {
        if (in_foreign()) {
            if (!breaks_out_of_foreign_content(tag.name) && !(tag.name == "font" && tag.font_attribute)) {
                foreign_start_tag(open, tag);
                return false;
            }
            // The parser closes the foreign elements (counted on here, which errs on the safe
            // side) and goes on with HTML.
            while (in_foreign()) modes_.pop_back();
        }
        if (in_table() && (tag.name == "td" || tag.name == "th" || tag.name == "tr")) {
            close_cell();
        }
        if (in_table() && is_cell(tag.name)) {
            formatting_.push_back({tag.name, {}, table_depth()});
        } else if (is_formatting(tag.name) && !remember_formatting(tag)) {
            drop(open, tag.end);
            ++dropped_formatting_[tag.name];
            return true;
        }
        if (is_void(tag.name) || closes_itself(tag.name) || is_raw_text(tag.name)) return true;
        if (open_.size() >= max_depth_) {
            drop(open, tag.end);
            ++dropped_open_;
            return true;
        }
        open_.push_back({tag.name, true});
        if (tag.name == "table") ++tables_open_;
        if (is_scope_marker(tag.name)) formatting_.push_back({tag.name, {}, 0});
        if ((tag.name == "svg" || tag.name == "math") && !tag.self_closing) {
            modes_.push_back({open_.size(), tag.name == "svg" ? Space::svg : Space::math});
        }
        return true;
    }

    // A start tag in SVG or MathML content: a foreign element, which nests unless the tag
    // closes itself. Below the integration points (SVG's foreignObject, desc and title;
    // MathML's text elements and an annotation-xml that holds HTML) the content is HTML.
    void foreign_start_tag(std::size_t open, const Tag& tag) {
        if (tag.self_closing) return;
        if (open_.size() >= max_depth_) {
            drop(open, tag.end);
            ++dropped_open_;
            return;
        }
        const Space space = current_space();
        const bool below_annotation = !open_.empty() && open_.back().name == "annotation-xml";
        open_.push_back({tag.name, false});
        const bool integration_point =
            space == Space::svg ? in_list(tag.name, {"foreignobject", "desc", "title"})
                                : in_list(tag.name, {"mi", "mo", "mn", "ms", "mtext"}) ||
                                      (tag.name == "annotation-xml" &&
                                       (tag.encoding == "text/html" || tag.encoding == "application/xhtml+xml"));
        if (integration_point) {
            modes_.push_back({open_.size(), Space::html});
        } else if (space == Space::math && tag.name == "svg" && below_annotation) {
            modes_.push_back({open_.size(), Space::svg});
        }
    }

    void end_tag(std::size_t open, const Tag& tag) {
        const bool foreign = in_foreign();
        if (!foreign) {
            if (const auto dropped = dropped_formatting_.find(tag.name);
                dropped != dropped_formatting_.end() && dropped->second > 0) {
                drop(open, tag.end);
                --dropped->second;
                return;
            }
            forget_formatting(tag.name);
        }
        end_structure(open, tag);
        if (foreign) return;
        if (in_table() && (is_cell(tag.name) || tag.name == "tr")) close_cell();
        if (is_scope_marker(tag.name)) {
            const std::size_t marker = after_last_marker();
            if (marker > 0 && formatting_[marker - 1].name == tag.name) close_cell_marker();
        }
        if (tag.name == "table") {
            // Closing a table closes its cells.
            while (!formatting_.empty() && last_cell_marker_deeper_than(table_depth())) close_cell_marker();
        }
    }

    void end_structure(std::size_t open, const Tag& tag) {
        // The innermost open element of that name; a foreign one (an integration point whose
        // HTML content ends here, say) closes whatever its name.
        const auto match =
            std::find_if(open_.rbegin(), open_.rend(), [&](const Open& element) { return element.name == tag.name; });
        const bool foreign_match = match != open_.rend() && !match->html;
        if (!in_foreign() && !foreign_match &&
            (is_void(tag.name) || closes_itself(tag.name) || is_raw_text(tag.name))) {
            return;
        }
        if (dropped_open_ > 0) {
            drop(open, tag.end);
            --dropped_open_;
            return;
        }
        // Close that element and everything inside it, as the parser does; an end tag that
        // matches nothing open changes nothing.
        if (match == open_.rend()) return;
        close_to(static_cast<std::size_t>(open_.rend() - match) - 1);
    }

    // Closes the open elements from position `keep` on.
    void close_to(std::size_t keep) {
        tables_open_ -= static_cast<std::size_t>(
            std::count_if(open_.begin() + static_cast<std::ptrdiff_t>(keep), open_.end(),
                          [](const Open& element) { return element.html && element.name == "table"; }));
        open_.resize(keep);
        while (!modes_.empty() && modes_.back().depth > open_.size()) modes_.pop_back();
    }

    enum class Space { html, svg, math };

    // From the element at position depth - 1 on, the content is in this space.
    struct Mode {
        std::size_t depth;
        Space space;
    };

    // Whether the innermost open element is, or may be, an SVG or MathML integration point.
    bool at_integration_point() const {
        return !open_.empty() && !open_.back().html &&
               in_list(open_.back().name,
                       {"foreignobject", "desc", "title", "mi", "mo", "mn", "ms", "mtext", "annotation-xml"});
    }

    Space current_space() const { return modes_.empty() ? Space::html : modes_.back().space; }
    bool in_foreign() const { return current_space() != Space::html; }

    // The parser's list of formatting elements, as far as it matters for what it opens again.
    struct Formatting {
        std::string name;
        std::string key;          // name and attributes; empty for a marker
        std::size_t table_depth;  // for a cell marker: the tables open around it
    };

    std::size_t table_depth() const { return tables_open_; }
    bool in_table() const { return table_depth() > 0; }

    // The entries after the last marker.
    std::size_t after_last_marker() const {
        std::size_t index = formatting_.size();
        while (index > 0 && !formatting_[index - 1].key.empty()) --index;
        return index;
    }

    // Adds a formatting element as the parser does (at most three alike after the last
    // marker); refuses one more when already max_open_formatting are waiting, since each of
    // them would be opened again wherever content follows.
    bool remember_formatting(const Tag& tag) {
        std::string key = tag.name + ' ';
        key.append(html_.substr(tag.attributes, tag.kept_attributes_end() - tag.attributes));
        const std::size_t first = after_last_marker();
        if (tag.name == "a" || tag.name == "nobr") forget_formatting(tag.name);
        std::size_t alike = 0;
        std::size_t earliest = formatting_.size();
        for (std::size_t index = first; index < formatting_.size(); ++index) {
            if (formatting_[index].key == key) {
                if (alike++ == 0) earliest = index;
            }
        }
        if (alike >= 3) formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(earliest));
        if (formatting_.size() - after_last_marker() >= max_open_formatting) return false;
        formatting_.push_back({tag.name, std::move(key), 0});
        return true;
    }

    void forget_formatting(std::string_view name) {
        for (std::size_t index = formatting_.size(); index > 0; --index) {
            if (formatting_[index - 1].key.empty()) return;  // a marker
            if (formatting_[index - 1].name == name) {
                formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(index - 1));
                return;
            }
        }
    }

    bool last_cell_marker_deeper_than(std::size_t depth) const {
        const std::size_t marker = after_last_marker();
        if (marker == 0) return false;
        const Formatting& entry = formatting_[marker - 1];
        return is_cell(entry.name) && entry.table_depth > depth;
    }

    void close_cell_marker() { formatting_.resize(after_last_marker() - 1); }

    // A cell of the current table ends: its formatting elements are forgotten.
    void close_cell() {
        const std::size_t marker = after_last_marker();
        if (marker == 0) return;
        const Formatting& entry = formatting_[marker - 1];
        if (is_cell(entry.name) && entry.table_depth == table_depth()) close_cell_marker();
    }

    void replace(std::size_t from, std::size_t to, std::string_view replacement) {
        drop(from, to);
        output_.append(replacement);
    }

    void drop(std::size_t from, std::size_t to) {
        if (!changed_) {
            output_.reserve(html_.size());
            changed_ = true;
        }
        output_.append(html_.substr(kept_until_, from - kept_until_));
        kept_until_ = to;
    }

    std::string_view html_;
    std::size_t max_depth_;
    std::size_t max_attributes_;
    struct Open {
        std::string name;
        bool html;  // an HTML element, not an SVG or MathML one
    };
    std::vector<Open> open_;
    std::size_t tables_open_ = 0;
    std::size_t dropped_open_ = 0;
    std::vector<Formatting> formatting_;
    std::unordered_map<std::string, std::size_t> dropped_formatting_;
    std::vector<Mode> modes_;
    bool changed_ = false;
    std::string output_;
    std::size_t kept_until_ = 0;
};

}  // namespace

std::optional<std::string> cap_markup(std::string_view html, std::size_t max_depth, std::size_t max_attributes) {
    return DepthCap(html, max_depth, max_attributes).run();
}

}  // namespace email
