#include "framework/url/url.h"

#include <QByteArray>

namespace framework::url {
namespace {

bool is_ascii_alpha(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool is_ascii_alphanumeric(QChar c) {
    return is_ascii_alpha(c) || (c >= u'0' && c <= u'9');
}

// Length of the scheme at the start of `text` (without the ":"), or 0 when the
// text does not start with "scheme:".
qsizetype scheme_length(QStringView text) {
    if (text.isEmpty() || !is_ascii_alpha(text.front())) return 0;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u':') return i;
        if (!is_ascii_alphanumeric(c) && c != u'+' && c != u'-' && c != u'.') return 0;
    }
    return 0;
}

bool is_slash(QChar c) {
    return c == u'/' || c == u'\\';
}

// The host as QUrl gives it (ASCII, lower case), with an IPv6 address in brackets.
QString ascii_host(const QUrl& url) {
    QString host = url.host(QUrl::FullyEncoded);
    if (host.contains(u':')) host = u'[' + host + u']';
    return host;
}

bool has_authority(const QUrl& url) {
    // QUrl reports a missing and an empty host alike (a null QString); the
    // serialisation still tells them apart: "file:///x" keeps its "//".
    const QString text = url.toString(QUrl::FullyEncoded);
    const qsizetype colon = text.indexOf(u':');
    return colon > 0 && QStringView(text).mid(colon + 1).startsWith(u"//");
}

// The URL Standard takes a host whose last label is a number as an IPv4
// address, and fails when it is not one ("1.2.3.4.5"). QUrl turns the valid
// forms ("0x7f.1", "2130706433") into dotted decimals and keeps the rest as a
// name; this finds the rest.
bool is_failed_ipv4_host(const QString& host) {
    // QUrl gives an IPv6 address without its brackets; one that ends in a
    // dotted IPv4 part ("::ffff:127.0.0.1") is no IPv4 host.
    if (host.contains(u':')) return false;
    QStringList labels = host.split(u'.');
    if (labels.size() > 1 && labels.back().isEmpty()) labels.removeLast();
    const QString& last = labels.back();
    bool number = !last.isEmpty();
    for (const QChar c : last) number = number && c >= u'0' && c <= u'9';
    if (!number && (last.startsWith(QStringLiteral("0x")) || last.startsWith(QStringLiteral("0X")))) {
        number = true;
        for (const QChar c : QStringView(last).mid(2))
            number = number && (c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f'));
    }
    if (!number) return false;
    if (labels.size() != 4 || host.endsWith(u'.')) return true;
    for (const QString& label : labels) {
        bool ok = false;
        const int value = label.toInt(&ok);
        if (!ok || value < 0 || value > 255 || (label.size() > 1 && label.startsWith(u'0'))) return true;
    }
    return false;
}

bool is_single_dot_segment(QStringView segment) {
    return segment == u"." || segment.compare(u"%2e", Qt::CaseInsensitive) == 0;
}

bool is_double_dot_segment(QStringView segment) {
    for (const QStringView form : {u"..", u".%2e", u"%2e.", u"%2e%2e"}) {
        if (segment.compare(form, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// A path that begins with "/" with its "." and ".." segments resolved as the
// URL Standard's path parser does: ".." drops the segment before it (never
// going above the root), and a last "." or ".." leaves an empty last segment
// ("/a/b/.." is "/a/").
QString without_dot_segments(const QString& path) {
    const QStringList segments = path.mid(1).split(u'/');
    QStringList kept;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const bool last = i + 1 == segments.size();
        if (is_double_dot_segment(segments[i])) {
            if (!kept.isEmpty()) kept.removeLast();
            if (last) kept.append(QString());
        } else if (is_single_dot_segment(segments[i])) {
            if (last) kept.append(QString());
        } else {
            kept.append(segments[i]);
        }
    }
    return u'/' + kept.join(u'/');
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding as the URL Standard does it: "%" and two hexadecimal digits
// is that byte; any other "%" stays as it is. (QByteArray::fromPercentEncoding
// does not check the digits: it turns "%zz" into a byte of its own.)
QByteArray percent_decode(const QByteArray& input) {
    QByteArray output;
    output.reserve(input.size());
    for (qsizetype i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size()) {
            const int high = hex_value(input[i + 1]);
            const int low = hex_value(input[i + 2]);
            if (high >= 0 && low >= 0) {
                output.append(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        output.append(input[i]);
    }
    return output;
}

// The first two steps of the pre-pass: leading and trailing C0 controls and
// spaces stripped, tabs and newlines removed.
QString without_stray_whitespace(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 0x20) ++begin;
    while (end > begin && text[end - 1].unicode() <= 0x20) --end;

    // Tabs and newlines anywhere.
    QString cleaned;
    cleaned.reserve(end - begin);
    for (qsizetype i = begin; i < end; ++i) {
        const QChar c = text[i];
        if (c != u'\t' && c != u'\n' && c != u'\r') cleaned.append(c);
    }
    return cleaned;
}

}  // namespace

bool is_special_scheme(QStringView scheme) {
    for (const char* special : {"ftp", "file", "http", "https", "ws", "wss"}) {
        if (scheme.compare(QLatin1StringView(special), Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

std::optional<int> default_port(QStringView scheme) {
    struct Entry {
        const char* scheme;
        int port;
    };
    static constexpr Entry entries[] = {{"ftp", 21}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}};
    for (const Entry& entry : entries) {
        if (scheme.compare(QLatin1StringView(entry.scheme), Qt::CaseInsensitive) == 0) return entry.port;
    }
    return std::nullopt;
}

QString prepass(QStringView text) {
    const QString cleaned = without_stray_whitespace(text);
    const qsizetype scheme_size = scheme_length(cleaned);
    if (scheme_size == 0) return cleaned;
    const QStringView scheme = QStringView(cleaned).left(scheme_size);
    if (!is_special_scheme(scheme)) return cleaned;

    QString rest = cleaned.mid(scheme_size + 1);
    // A backslash counts as a slash up to the query or the fragment.
    qsizetype stop = rest.size();
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest[i] == u'?' || rest[i] == u'#') {
            stop = i;
            break;
        }
    }
    for (qsizetype i = 0; i < stop; ++i) {
        if (rest[i] == u'\\') rest[i] = u'/';
    }

    QString result = scheme.toString() + u':';
    if (scheme.compare(u"file", Qt::CaseInsensitive) == 0) {
        // "file:/x" and "file:x" name the local path /x, as "file:///x" does.
        if (rest.startsWith(u"//"))
            result += rest;
        else if (rest.startsWith(u'/'))
            result += QStringLiteral("//") + rest;
        else
            result += QStringLiteral("///") + rest;
        return result;
    }
    // Special authorities ignore any run of slashes before the host.
    qsizetype host_start = 0;
    while (host_start < rest.size() && is_slash(rest[host_start])) ++host_start;
    QString authority_and_rest = rest.mid(host_start);
    // Only the last "@" of the authority ends the user information; earlier ones
    // belong to it.
    qsizetype authority_end = authority_and_rest.size();
    for (qsizetype i = 0; i < authority_and_rest.size(); ++i) {
        const QChar c = authority_and_rest[i];
        if (c == u'/' || c == u'?' || c == u'#') {
            authority_end = i;
            break;
        }
    }
    const qsizetype last_at = authority_and_rest.lastIndexOf(u'@', authority_end - 1);
    if (authority_end > 0 && last_at > 0) {
        const QString user_information = authority_and_rest.left(last_at).replace(u'@', QStringLiteral("%40"));
        authority_and_rest = user_information + authority_and_rest.mid(last_at);
    }
    result += QStringLiteral("//");
    result += authority_and_rest;
    return result;
}

QUrl normalized(QUrl url) {
    if (!url.isValid()) return url;
    const QString scheme = url.scheme();
    if (const auto port = default_port(scheme); port && url.port() == *port) url.setPort(-1);
    // An empty password, and empty user information, are not serialised
    // ("https://:@h/" is "https://h/").
    if (url.password().isEmpty()) url.setPassword(QString());
    if (url.userName().isEmpty() && url.password().isEmpty()) url.setUserInfo(QString());
    // "localhost" names the local machine: the empty host of a file: URL.
    if (scheme == u"file" && url.host(QUrl::FullyEncoded) == u"localhost") url.setHost(QString());
    // The query of a special URL has "'" percent-encoded.
    if (is_special_scheme(scheme) && url.hasQuery()) {
        const QString query = url.query(QUrl::FullyEncoded);
        if (query.contains(u'\''))
            url.setQuery(QString(query).replace(u'\'', QStringLiteral("%27")), QUrl::TolerantMode);
    }
    const bool authority = has_authority(url);
    if (is_special_scheme(scheme) && url.path().isEmpty() && authority) url.setPath(QStringLiteral("/"));
    // A path that begins with "/" has its dot segments resolved; an opaque path
    // ("mailto:a/../b") is left alone, and so is a result that would read as
    // an authority.
    const QString path = url.path(QUrl::FullyEncoded);
    if (path.startsWith(u'/')) {
        const QString resolved = without_dot_segments(path);
        if (resolved != path && (authority || !resolved.startsWith(QStringLiteral("//"))))
            url.setPath(resolved, QUrl::TolerantMode);
    }
    return url;
}

std::optional<QUrl> parse(QStringView text) {
    const QString prepared = prepass(text);
    if (prepared.isEmpty() || scheme_length(prepared) == 0) return std::nullopt;
    QUrl url(prepared, QUrl::TolerantMode);
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    const QString scheme = url.scheme();
    if (is_special_scheme(scheme) && scheme != u"file") {
        const QString host = url.host(QUrl::FullyEncoded);
        if (host.isEmpty() || is_failed_ipv4_host(host)) return std::nullopt;
    }
    return normalized(std::move(url));
}

QString serialize(const QUrl& url) {
    return normalized(url).toString(QUrl::FullyEncoded);
}

std::optional<QString> host(const QUrl& url) {
    if (!has_authority(url)) return std::nullopt;
    return ascii_host(url);
}

bool same_host(const QUrl& first, const QUrl& second) {
    return host(first) == host(second);
}

std::optional<int> effective_port(const QUrl& url) {
    const int port = url.port();
    if (port < 0) return std::nullopt;
    if (const auto fallback = default_port(url.scheme()); fallback && *fallback == port) return std::nullopt;
    return port;
}

std::optional<QUrl> join(const QUrl& base, QStringView reference) {
    if (!base.isValid()) return std::nullopt;
    QString prepared = without_stray_whitespace(reference);
    if (const qsizetype scheme_size = scheme_length(prepared); scheme_size > 0) {
        // A special base's own scheme without "//" after it is still relative:
        // "https:login" against "https://h/app/page" is "https://h/app/login".
        const QStringView scheme = QStringView(prepared).left(scheme_size);
        const QStringView rest = QStringView(prepared).mid(scheme_size + 1);
        const bool authority = rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1]);
        if (!is_special_scheme(scheme) || scheme.compare(base.scheme(), Qt::CaseInsensitive) != 0 || authority)
            return parse(prepared);
        prepared = rest.toString();
    }
    // A base with an opaque path ("mailto:a@b") takes a fragment and nothing
    // else.
    if (base.authority().isEmpty() && !base.path().startsWith(u'/') && !prepared.startsWith(u'#')) return std::nullopt;
    if (is_special_scheme(base.scheme())) {
        for (qsizetype i = 0; i < prepared.size() && prepared[i] != u'?' && prepared[i] != u'#'; ++i) {
            if (prepared[i] == u'\\') prepared[i] = u'/';
        }
    }
    const QUrl relative(prepared, QUrl::TolerantMode);
    if (!relative.isValid()) return std::nullopt;
    QUrl joined = base.resolved(relative);
    if (!joined.isValid()) return std::nullopt;
    return normalized(std::move(joined));
}

QueryPairs parse_query(QStringView query) {
    if (query.startsWith(u'?')) query = query.mid(1);
    QueryPairs pairs;
    const QByteArray bytes = query.toUtf8();
    const auto decode = [](QByteArray part) {
        part.replace('+', ' ');
        return QString::fromUtf8(percent_decode(part));
    };
    for (const QByteArray& sequence : bytes.split('&')) {
        if (sequence.isEmpty()) continue;
        const qsizetype equals = sequence.indexOf('=');
        if (equals < 0)
            pairs.emplace_back(decode(sequence), QString());
        else
            pairs.emplace_back(decode(sequence.left(equals)), decode(sequence.mid(equals + 1)));
    }
    return pairs;
}

QueryPairs query_pairs(const QUrl& url) {
    return parse_query(url.query(QUrl::FullyEncoded));
}

std::optional<QString> query_value(const QUrl& url, QStringView name) {
    for (const auto& [key, value] : query_pairs(url)) {
        if (key == name) return value;
    }
    return std::nullopt;
}

QString serialize_query(const QueryPairs& pairs) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto encode = [](const QString& text, QString& out) {
        for (const char byte : text.toUtf8()) {
            const auto c = static_cast<unsigned char>(byte);
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                c == '.' || c == '_') {
                out.append(QLatin1Char(static_cast<char>(c)));
            } else if (c == ' ') {
                out.append(u'+');
            } else {
                out.append(u'%');
                out.append(QLatin1Char(hex[c >> 4]));
                out.append(QLatin1Char(hex[c & 0x0F]));
            }
        }
    };
    QString out;
    for (const auto& [name, value] : pairs) {
        if (!out.isEmpty()) out.append(u'&');
        encode(name, out);
        out.append(u'=');
        encode(value, out);
    }
    return out;
}

std::optional<QByteArray> file_url_to_path(const QUrl& url) {
    if (!url.isValid() || url.scheme() != u"file") return std::nullopt;
    const QString host = url.host(QUrl::FullyEncoded);
    if (!host.isEmpty() && host != u"localhost") return std::nullopt;
    const QByteArray path = percent_decode(url.path(QUrl::FullyEncoded).toUtf8());
    if (!path.startsWith('/') || path.contains('\0')) return std::nullopt;
    return path;
}

}  // namespace framework::url
