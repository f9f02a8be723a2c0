#include "framework/text/json_text.h"

#include <QUtf8StringView>

#include <cstring>
#include <string_view>
#include <vector>

namespace framework {

QByteArray json_string(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out.append('"');
    static const char hex[] = "0123456789abcdef";
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                if (byte < 0x20) {
                    out.append("\\u00");
                    out.append(hex[byte >> 4]);
                    out.append(hex[byte & 0xf]);
                } else {
                    out.append(c);
                }
        }
    }
    // U+2028 and U+2029 are valid in JSON and in modern JavaScript alike.
    out.append('"');
    return out;
}

namespace {

// Reads a JSON text without building it: the value's grammar (RFC 8259) and
// at most `deepest_nesting` open arrays and objects, so that a reply the page
// could not read is refused before it is sent. The text's UTF-8 is checked
// apart, before.
class JsonScanner {
public:
    explicit JsonScanner(const QByteArray& text)
        : at_(reinterpret_cast<const unsigned char*>(text.constData())), end_(at_ + text.size()) {}

    bool one_value() {
        std::vector<char> open;  // '[' or '{' for each container not yet closed
        for (;;) {
            skip_white_space();
            // A value is expected here.
            if (at_ == end_) return false;
            if (*at_ == '[' || *at_ == '{') {
                if (open.size() >= deepest_nesting) return false;
                const char kind = static_cast<char>(*at_++);
                skip_white_space();
                if (at_ != end_ && *at_ == (kind == '[' ? ']' : '}')) {
                    ++at_;
                } else {
                    open.push_back(kind);
                    if (kind == '{' && !member_name()) return false;
                    continue;
                }
            } else if (!scalar()) {
                return false;
            }
            // After a value: the container goes on, closes, or the text ends.
            for (;;) {
                skip_white_space();
                if (open.empty()) return at_ == end_;
                if (at_ == end_) return false;
                const char closing = open.back() == '[' ? ']' : '}';
                if (*at_ == closing) {
                    ++at_;
                    open.pop_back();
                    continue;
                }
                if (*at_ != ',') return false;
                ++at_;
                if (open.back() == '{' && !member_name()) return false;
                break;
            }
        }
    }

private:
    static constexpr std::size_t deepest_nesting = 1024;

    void skip_white_space() {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
    }

    // A member's name and its colon.
    bool member_name() {
        skip_white_space();
        if (!string()) return false;
        skip_white_space();
        if (at_ == end_ || *at_ != ':') return false;
        ++at_;
        return true;
    }

    bool scalar() {
        switch (*at_) {
            case '"':
                return string();
            case 't':
                return word("true");
            case 'f':
                return word("false");
            case 'n':
                return word("null");
            default:
                return number();
        }
    }

    bool word(std::string_view expected) {
        if (static_cast<std::size_t>(end_ - at_) < expected.size() ||
            std::memcmp(at_, expected.data(), expected.size()) != 0) {
            return false;
        }
        at_ += expected.size();
        return true;
    }

    bool digits() {
        const unsigned char* first = at_;
        while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
        return at_ != first;
    }

    bool number() {
        if (at_ != end_ && *at_ == '-') ++at_;
        if (at_ == end_) return false;
        if (*at_ == '0') {
            ++at_;
        } else if (!digits()) {
            return false;
        }
        if (at_ != end_ && *at_ == '.') {
            ++at_;
            if (!digits()) return false;
        }
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
            ++at_;
            if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
            if (!digits()) return false;
        }
        return true;
    }

    static bool is_hex(unsigned char byte) {
        return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f') || (byte >= 'A' && byte <= 'F');
    }

    bool string() {
        if (at_ == end_ || *at_ != '"') return false;
        ++at_;
        while (at_ != end_) {
            const unsigned char byte = *at_;
            if (byte == '"') {
                ++at_;
                return true;
            }
            if (byte < 0x20) return false;
            if (byte == '\\') {
                if (!escape()) return false;
            } else {
                ++at_;  // the whole text is known to be UTF-8
            }
        }
        return false;
    }

    bool escape() {
        ++at_;  // the backslash
        if (at_ == end_) return false;
        switch (*at_++) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                return true;
            case 'u':
                for (int index = 0; index < 4; ++index) {
                    if (at_ == end_ || !is_hex(*at_)) return false;
                    ++at_;
                }
                return true;
            default:
                return false;
        }
    }

    const unsigned char* at_;
    const unsigned char* end_;
};

}  // namespace

bool is_json_value(const QByteArray& text) {
    return QUtf8StringView(text).isValidUtf8() && JsonScanner(text).one_value();
}

}  // namespace framework
