// The allow-list cleaner and serialiser. Gumbo parses the HTML by the HTML standard (as a
// fragment inside a <div>); one iterative walk over its tree writes the allowed elements,
// attributes and text straight into the output, so the cleaned tree never exists as such.

#include "email/gumbo_arena.h"
#include "email/inline_pictures.h"
#include "email/nesting_depth.h"
#include "email/sanitize_email_html.h"
#include "email/url_authority.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace email {

namespace {

constexpr std::string_view allowed_element_names[] = {
    "a",          "abbr",    "acronym", "area",   "article", "aside", "b",     "bdi",        "bdo",    "big",
    "blockquote", "br",      "caption", "center", "cite",    "code",  "col",   "colgroup",   "data",   "dd",
    "del",        "details", "dfn",     "div",    "dl",      "dt",    "em",    "figcaption", "figure", "font",
    "footer",     "h1",      "h2",      "h3",     "h4",      "h5",    "h6",    "header",     "hgroup", "hr",
    "i",          "img",     "ins",     "kbd",    "li",      "map",   "mark",  "nav",        "ol",     "p",
    "pre",        "q",       "rp",      "rt",     "rtc",     "ruby",  "s",     "samp",       "small",  "span",
    "strike",     "strong",  "style",   "sub",    "summary", "sup",   "table", "tbody",      "td",     "th",
    "thead",      "time",    "tr",      "tt",     "u",       "ul",    "var",   "wbr",
};

constexpr std::string_view common_attribute_names[] = {
    "lang",    "title", "style", "class",  "id",          "align",       "valign", "width", "height",
    "bgcolor", "color", "dir",   "border", "cellpadding", "cellspacing", "face",   "size",  "background",
};

struct ElementAttributes {
    GumboTag tag;
    std::initializer_list<std::string_view> names;
};

const ElementAttributes element_attribute_rows[] = {
    {GUMBO_TAG_A, {"href", "hreflang"}},
    {GUMBO_TAG_BDO, {"dir"}},
    {GUMBO_TAG_BLOCKQUOTE, {"cite"}},
    {GUMBO_TAG_COL, {"align", "char", "charoff", "span"}},
    {GUMBO_TAG_COLGROUP, {"align", "char", "charoff", "span"}},
    {GUMBO_TAG_DEL, {"cite", "datetime"}},
    {GUMBO_TAG_HR, {"align", "size", "width"}},
    {GUMBO_TAG_IMG, {"align", "alt", "height", "src", "width"}},
    {GUMBO_TAG_INS, {"cite", "datetime"}},
    {GUMBO_TAG_OL, {"start"}},
    {GUMBO_TAG_Q, {"cite"}},
    {GUMBO_TAG_TABLE, {"align", "char", "charoff", "summary"}},
    {GUMBO_TAG_TBODY, {"align", "char", "charoff"}},
    {GUMBO_TAG_TD, {"align", "char", "charoff", "colspan", "headers", "rowspan"}},
    {GUMBO_TAG_TH, {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"}},
    {GUMBO_TAG_THEAD, {"align", "char", "charoff"}},
    {GUMBO_TAG_TR, {"align", "char", "charoff"}},
};

constexpr std::string_view allowed_url_schemes[] = {
    "bitcoin", "cid",  "data",   "ftp",    "ftps", "geo", "http",   "https", "im",
    "irc",     "ircs", "magnet", "mailto", "mms",  "mx",  "news",   "nntp",  "openpgp4fpr",
    "sip",     "sms",  "smsto",  "ssh",    "tel",  "url", "webcal", "wtai",  "xmpp",
};

constexpr std::string_view link_rel = "noopener noreferrer";

template <typename List>
bool contains(const List& list, std::string_view name) {
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

const std::array<bool, GUMBO_TAG_LAST + 1>& allowed_tags() {
    static const auto table = [] {
        std::array<bool, GUMBO_TAG_LAST + 1> allowed{};
        for (const std::string_view name : allowed_element_names) {
            const GumboTag tag = gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size()));
            if (tag != GUMBO_TAG_UNKNOWN) allowed[tag] = true;
        }
        return allowed;
    }();
    return table;
}

bool is_attribute_allowed(GumboTag tag, std::string_view name) {
    if (contains(common_attribute_names, name)) return true;
    for (const ElementAttributes& row : element_attribute_rows) {
        if (row.tag == tag) return contains(row.names, name);
    }
    return false;
}

bool is_url_attribute(std::string_view name) {
    return name == "href" || name == "src";
}

char ascii_lower(char character) {
    return (character >= 'A' && character <= 'Z') ? static_cast<char>(character + 32) : character;
}

bool is_scheme_character(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           (character >= '0' && character <= '9') || character == '+' || character == '-' || character == '.';
}

// Whether the value, read as a browser reads an address (C0 controls and spaces at the start
// go, tabs and line breaks anywhere go, a backslash counts as a slash), begins with two
// slashes: an address without a scheme ("//host/x.png"), which takes the scheme of the page
// it stands in.
bool is_scheme_relative(std::string_view value) {
    int slashes = 0;
    for (const char character : value) {
        if (character == '\t' || character == '\n' || character == '\r') continue;
        if (slashes == 0 && static_cast<unsigned char>(character) <= 0x20) continue;
        if (character != '/' && character != '\\') return false;
        if (++slashes == 2) return true;
    }
    return false;
}

// The body is shown in a page of the program's own, whose scheme means nothing to a mail
// sender: an address without a scheme is given https, as a web mail page would.
std::string with_https_scheme(std::string_view value) {
    while (!value.empty() && static_cast<unsigned char>(value.front()) <= 0x20) value.remove_prefix(1);
    std::string address = "https:";
    address.append(value);
    return address;
}

bool starts_with_ignoring_case(std::string_view text, std::size_t at, std::string_view lower_pattern) {
    if (text.size() - at < lower_pattern.size()) return false;
    for (std::size_t index = 0; index < lower_pattern.size(); ++index) {
        if (ascii_lower(text[at + index]) != lower_pattern[index]) return false;
    }
    return true;
}

bool is_css_space(char character) {
    return character == ' ' || character == '\t' || character == '\n' || character == '\r' || character == '\f';
}

// Style sheet text in which each "url(" and "@import" address without a scheme is given
// https; nothing when there is none.
std::optional<std::string> css_with_https_scheme(std::string_view css) {
    std::optional<std::string> rewritten;
    std::size_t copied = 0;
    for (std::size_t at = 0; at < css.size(); ++at) {
        std::size_t after = 0;
        if (starts_with_ignoring_case(css, at, "url(")) {
            after = at + 4;
        } else if (starts_with_ignoring_case(css, at, "@import")) {
            after = at + 7;
        } else {
            continue;
        }
        while (after < css.size() && (is_css_space(css[after]) || css[after] == '"' || css[after] == '\'')) ++after;
        if (css.compare(after, 2, "//") != 0) continue;
        if (!rewritten) rewritten.emplace();
        rewritten->append(css.substr(copied, after - copied)).append("https:");
        copied = after;
        at = after + 1;
    }
    if (rewritten) rewritten->append(css.substr(copied));
    return rewritten;
}

}  // namespace

// Whether a URL-valued attribute may keep its value: a relative reference, or an absolute
// URL whose scheme is allowed and which parses as a browser parses it. The scheme is read as
// a browser reads it: C0 controls and spaces at both ends go, tabs and line breaks anywhere
// go, case does not matter. A value with an allowed scheme that the browser could not parse
// (a space in the host, a port past 65535, "https://" without a host) is no link at all.
bool is_url_allowed(std::string_view value) {
    while (!value.empty() && static_cast<unsigned char>(value.front()) <= 0x20) {
        value.remove_prefix(1);
    }
    while (!value.empty() && static_cast<unsigned char>(value.back()) <= 0x20) {
        value.remove_suffix(1);
    }
    std::string without_breaks;
    if (value.find_first_of("\t\n\r") != std::string_view::npos) {
        for (const char character : value) {
            if (character != '\t' && character != '\n' && character != '\r') without_breaks += character;
        }
        value = without_breaks;
    }
    std::string scheme;
    bool scheme_too_long = false;  // no allowed scheme is this long
    for (std::size_t at = 0; at < value.size(); ++at) {
        const char character = value[at];
        if (character == ':') {
            if (scheme_too_long || !contains(allowed_url_schemes, scheme)) return false;
            const SchemeKind kind = (scheme == "http" || scheme == "https" || scheme == "ftp")
                                        ? SchemeKind::special
                                        : SchemeKind::not_special;
            return url_parses(kind, value.substr(at + 1));
        }
        const bool first = at == 0;
        if (first ? !((character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z'))
                  : !is_scheme_character(character)) {
            return true;  // no scheme: a relative reference
        }
        if (scheme.size() > 32) {
            scheme_too_long = true;
        } else {
            scheme += ascii_lower(character);
        }
    }
    return true;
}

namespace {

class Serializer {
public:
    Serializer(std::size_t expected_size, InlinePictures& pictures) : pictures_(pictures) {
        out_.reserve(expected_size);
    }

    void write(const GumboNode* root) {
        std::vector<Frame> stack;
        stack.push_back({&root->v.element.children, 0, nullptr, false});
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == frame.children->length) {
                if (frame.end_tag) {
                    out_ += "</";
                    out_ += frame.end_tag;
                    out_ += '>';
                }
                stack.pop_back();
                continue;
            }
            const auto* node = static_cast<const GumboNode*>(frame.children->data[frame.next++]);
            switch (node->type) {
                case GUMBO_NODE_TEXT:
                case GUMBO_NODE_WHITESPACE:
                case GUMBO_NODE_CDATA:
                    if (frame.raw_text) {
                        const std::optional<std::string> css = css_with_https_scheme(node->v.text.text);
                        write_value(css ? std::string_view(*css) : std::string_view(node->v.text.text), Context::style);
                    } else {
                        write_value(node->v.text.text, Context::text);
                    }
                    break;
                case GUMBO_NODE_ELEMENT:
                case GUMBO_NODE_TEMPLATE:
                    if (auto pushed = element(node)) stack.push_back(*pushed);
                    break;
                case GUMBO_NODE_COMMENT:
                case GUMBO_NODE_DOCUMENT:
                    break;
            }
        }
    }

    std::string take() { return std::move(out_); }

private:
    struct Frame {
        const GumboVector* children;
        unsigned next;
        const char* end_tag;  // written when the frame ends; null for an unwrapped element
        bool raw_text;        // the children are the text of a <style> element
    };

    enum class Context { text, attribute, style };

    // Writes the start tag of an allowed element, or nothing for one that is unwrapped;
    // gives the frame for its children, or nothing when none are written.
    std::optional<Frame> element(const GumboNode* node) {
        const GumboElement& element = node->v.element;
        const bool html = element.tag_namespace == GUMBO_NAMESPACE_HTML;
        if (element.tag == GUMBO_TAG_SCRIPT) return std::nullopt;  // with everything inside
        const bool allowed =
            html && node->type == GUMBO_NODE_ELEMENT && element.tag < GUMBO_TAG_UNKNOWN && allowed_tags()[element.tag];
        if (!allowed) {
            if (element.children.length == 0) return std::nullopt;
            return Frame{&element.children, 0, nullptr, false};
        }
        const char* name = gumbo_normalized_tagname(element.tag);
        out_ += '<';
        out_ += name;
        for (unsigned index = 0; index < element.attributes.length; ++index) {
            const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[index]);
            if (attribute->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
            const std::string_view attribute_name = attribute->name;
            if (!is_attribute_allowed(element.tag, attribute_name)) continue;
            if (is_url_attribute(attribute_name) && !is_url_allowed(attribute->value)) continue;
            std::string_view value = attribute->value;
            std::optional<std::string> rewritten;
            if (attribute_name == "style") {
                rewritten = css_with_https_scheme(value);
            } else if ((is_url_attribute(attribute_name) || attribute_name == "background") &&
                       is_scheme_relative(value)) {
                rewritten = with_https_scheme(value);
            }
            if (rewritten) value = *rewritten;
            out_ += ' ';
            out_ += attribute_name;
            out_ += "=\"";
            write_value(value, Context::attribute);
            out_ += '"';
        }
        if (element.tag == GUMBO_TAG_A) {
            out_ += " rel=\"";
            out_ += link_rel;
            out_ += '"';
        }
        out_ += '>';
        switch (element.tag) {
            case GUMBO_TAG_AREA:
            case GUMBO_TAG_BR:
            case GUMBO_TAG_COL:
            case GUMBO_TAG_HR:
            case GUMBO_TAG_IMG:
            case GUMBO_TAG_WBR:
                return std::nullopt;  // void: no children, no end tag
            default:
                break;
        }
        if (element.tag == GUMBO_TAG_PRE && element.children.length > 0) {
            // The parser drops a line break right after <pre>; keep the one the text has.
            const auto* first = static_cast<const GumboNode*>(element.children.data[0]);
            if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
                first->v.text.text[0] == '\n') {
                out_ += '\n';
            }
        }
        return Frame{&element.children, 0, name, element.tag == GUMBO_TAG_STYLE};
    }

    // Writes a text or attribute value, with the pictures that "cid:" references in it name.
    void write_value(std::string_view value, Context context) {
        static constexpr std::string_view scheme = "cid:";
        std::size_t at = pictures_.empty() ? std::string_view::npos : value.find(scheme);
        if (at == std::string_view::npos) {
            write(value, context);
            return;
        }
        std::string replaced;  // only for <style> text, which is checked as a whole
        std::size_t written_until = 0;
        for (; at != std::string_view::npos; at = value.find(scheme, at + 1)) {
            const auto match = pictures_.match(value, at);
            if (!match || out_.size() + replaced.size() + match->data_url->size() > max_working_text_bytes) {
                continue;  // past the cap the reference stays as it is
            }
            pictures_.mark_written(match->part);
            const std::string_view before = value.substr(written_until, at - written_until);
            if (context == Context::style) {
                replaced.append(before).append(*match->data_url);
            } else {
                write(before, context);
                write(*match->data_url, context);
            }
            written_until = at + match->reference_length;
            at = written_until - 1;
        }
        if (context == Context::style) {
            replaced.append(value.substr(written_until));
            write(replaced, context);
        } else {
            write(value.substr(written_until), context);
        }
    }

    void write(std::string_view text, Context context) {
        if (context == Context::style) {
            write_raw_style_text(text);
        } else {
            write_escaped(text, context);
        }
    }

    void write_escaped(std::string_view text, Context context) {
        std::size_t run = 0;
        for (std::size_t at = 0; at < text.size(); ++at) {
            std::string_view replacement;
            std::size_t length = 1;
            switch (text[at]) {
                case '&':
                    replacement = "&amp;";
                    break;
                case '<':
                    replacement = "&lt;";
                    break;
                case '>':
                    replacement = "&gt;";
                    break;
                case '"':
                    if (context == Context::attribute) replacement = "&quot;";
                    break;
                case '\xC2':
                    if (at + 1 < text.size() && text[at + 1] == '\xA0') {
                        replacement = "&nbsp;";
                        length = 2;
                    }
                    break;
                default:
                    break;
            }
            if (!replacement.empty()) {
                out_.append(text.substr(run, at - run));
                out_ += replacement;
                at += length - 1;
                run = at + 1;
            }
        }
        out_.append(text.substr(run));
    }

    // The text of a <style> element is written as it is, as the standard's serialiser does.
    // The parser ended the element at its end tag, so the text cannot hold one; should it
    // ever, "</style" is broken up so that it cannot end the element early.
    void write_raw_style_text(std::string_view value) {
        std::size_t from = 0;
        for (std::size_t at = value.find("</"); at != std::string_view::npos; at = value.find("</", at + 2)) {
            const std::string_view rest = value.substr(at + 2, 5);
            std::string lowered(rest);
            for (char& character : lowered) character = ascii_lower(character);
            if (lowered == "style") {
                out_.append(value.substr(from, at + 1 - from));
                out_ += '\\';
                from = at + 1;
            }
        }
        out_.append(value.substr(from));
    }

    InlinePictures& pictures_;
    std::string out_;
};

}  // namespace

SanitizedBody sanitize_body(std::string_view html, const std::vector<InlinePart>& inline_parts) {
    // Deep nesting is flattened and attribute floods cut first: gumbo slows down with both.
    const std::optional<std::string> capped = cap_markup(html);
    const std::string_view input = capped ? std::string_view(*capped) : html;

    GumboArena arena;
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &GumboArena::allocate_callback;
    options.deallocator = &GumboArena::deallocate_callback;
    options.userdata = &arena;
    options.max_errors = 0;  // otherwise every parse error copies the stack of open elements
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    // The arena owns the whole output: gumbo_destroy_output is never called (it recurses).
    const GumboOutput* output = gumbo_parse_with_options(&options, input.data(), input.size());

    InlinePictures pictures(inline_parts);
    Serializer serializer(input.size() + input.size() / 8, pictures);
    serializer.write(output->root);
    std::string sanitized = serializer.take();
    // Gumbo writes some character references past U+10FFFF as broken UTF-8; mend them.
    if (!message::is_valid_utf8(sanitized)) sanitized = message::valid_utf8(sanitized);
    SanitizedBody body;
    body.remote_content = refers_to_remote_content(sanitized);
    body.html = std::move(sanitized);
    body.pictures_written = pictures.take_written();
    return body;
}

std::string sanitize_html(std::string_view html, const std::vector<InlinePart>& inline_parts) {
    return sanitize_body(html, inline_parts).html;
}

}  // namespace email
