#pragma once

// URL helpers shared by the whole program.
//
// QUrl follows RFC 3986, while web pages and the rules of this program follow the
// WHATWG URL Standard. The two disagree on inputs that matter for security (a
// backslash in an authority, missing slashes after a special scheme, stray
// whitespace), so every URL the program judges is parsed through `parse`, which
// runs the WHATWG pre-pass first and then normalises what QUrl keeps differently
// (a default port, the empty path of a special URL).
//
// Where the program must keep the raw text (a `mailto:` argument is stored as
// given, a path argument is the path as given), keep the text: the pre-pass is
// for judging only.

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>
#include <utility>
#include <vector>

namespace framework::url {

// True for the WHATWG special schemes: ftp, file, http, https, ws, wss.
// `scheme` is compared without regard to ASCII case.
bool is_special_scheme(QStringView scheme);

// The default port of a special scheme (80 for http, 443 for https, ...), or
// nothing for schemes without one (file, and every non-special scheme).
std::optional<int> default_port(QStringView scheme);

// The WHATWG pre-pass over URL text:
//  - strip leading and trailing C0 controls and spaces;
//  - remove every tab, line feed and carriage return;
//  - for special schemes other than file: take the host after any run of
//    slashes and backslashes following "scheme:" (so "https:host/x" and
//    "https:\\\\host" both become "https://host...");
//  - for special schemes: a backslash before the query or fragment counts as a
//    slash (so "https://evil.example\@mail.zorvik.example/" has the host
//    evil.example).
// The scheme itself is left as written; QUrl lower-cases it.
QString prepass(QStringView text);

// Parses `text` as an absolute URL (no base): the pre-pass, then QUrl in
// tolerant mode (a stray "%" becomes "%25"), then `normalized`. Nothing when the text is empty, relative, has no
// valid scheme, does not parse, or is a special URL other than file: without a
// host (as in "https://").
std::optional<QUrl> parse(QStringView text);

// What QUrl keeps and the URL Standard does not: a port equal to the scheme's
// default is removed, empty user information is dropped, "'" in the query of a
// special URL is percent-encoded, a file: URL's host
// "localhost" becomes the empty host, a special URL with an authority and an
// empty path gets the path "/", and "." and ".." segments of a path that begins
// with "/" are resolved. The result's `serialize` is the WHATWG serialisation for
// the inputs this program meets (QUrl percent-encodes a few more characters in
// queries and fragments).
QUrl normalized(QUrl url);

// The serialisation that is handed on once a URL has been judged
// (fully encoded, after `normalized`).
QString serialize(const QUrl& url);

// The host as the URL Standard sees it.
//  - nothing: the URL has no host at all (about:, data:, blob:, mailto:, and
//    every URL without "//" after its scheme);
//  - an empty text: the URL has an authority with an empty host ("file:///x");
//  - otherwise the host in its ASCII form (IDN in punycode, lower case; an IPv6
//    address in brackets).
// QUrl reports both of the first two cases as a null host; this does not.
std::optional<QString> host(const QUrl& url);

// Same host: both hosts equal, or both absent. A URL with a host and one without
// are never the same host. Ports and schemes are not compared.
bool same_host(const QUrl& first, const QUrl& second);

// The port written in the URL, or nothing when none is written or the written
// one is the scheme's default (":443" on https equals no port).
std::optional<int> effective_port(const QUrl& url);

// Joins a path (or any relative reference) onto a base URL, as the URL Standard
// resolves a reference against a base: "/login" onto "https://h/app" gives
// "https://h/login", and a reference in the base's special scheme without "//"
// is relative too ("https:login"). Nothing when the result is not a valid URL.
std::optional<QUrl> join(const QUrl& base, QStringView reference);

using QueryPairs = std::vector<std::pair<QString, QString>>;

// application/x-www-form-urlencoded parsing of a query (without "?"; a leading
// "?" is ignored): pairs split at "&", empty pairs skipped, name and value split
// at the first "=", "+" is a space, percent escapes are bytes decoded as UTF-8
// (invalid sequences become U+FFFD).
QueryPairs parse_query(QStringView query);

// The query pairs of a URL (its fully encoded query text through parse_query).
QueryPairs query_pairs(const QUrl& url);

// The first value of `name` among the URL's query pairs, or nothing.
std::optional<QString> query_value(const QUrl& url, QStringView name);

// application/x-www-form-urlencoded serialisation: space becomes "+",
// ASCII alphanumerics and "*-._" stay, every other byte of the UTF-8 text is
// percent-encoded in upper-case hexadecimal. Pairs are joined with "&".
QString serialize_query(const QueryPairs& pairs);

// The local path a file: URL names, as bytes: its path percent-decoded, so
// "%E9" is the byte E9 (a file name need not be valid UTF-8). The host must be
// empty or "localhost", and the path must be absolute and hold no NUL byte.
// Nothing otherwise.
std::optional<QByteArray> file_url_to_path(const QUrl& url);

}  // namespace framework::url
