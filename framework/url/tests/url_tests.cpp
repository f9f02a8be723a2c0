#include "framework/url/url.h"

#include <gtest/gtest.h>

#include <optional>

namespace url = framework::url;

namespace {

struct ParseCase {
    const char* input;
    const char* serialized;  // nullptr: the text does not parse
    const char* host;        // nullptr: no host at all
};

// Inputs where QUrl alone and a browser disagree, and the plain ones beside them.
const ParseCase parse_cases[] = {
    {"https://mail.zorvik.example/inbox", "https://mail.zorvik.example/inbox", "mail.zorvik.example"},
    // A backslash ends a special authority: the "@" that follows is in the path.
    {"https://evil.example\\@mail.zorvik.example/", "https://evil.example/@mail.zorvik.example/", "evil.example"},
    {"https://evil.example\\\\mail.zorvik.example", "https://evil.example//mail.zorvik.example", "evil.example"},
    // Missing or extra slashes after a special scheme.
    {"https:mail.zorvik.example/x", "https://mail.zorvik.example/x", "mail.zorvik.example"},
    {"https:///mail.zorvik.example/x", "https://mail.zorvik.example/x", "mail.zorvik.example"},
    {"https:\\\\mail.zorvik.example", "https://mail.zorvik.example/", "mail.zorvik.example"},
    // Whitespace and control characters.
    {"  \x01https://mail.zorvik.example/ \x1f\n", "https://mail.zorvik.example/", "mail.zorvik.example"},
    {"ht\ttps://mail.zor\nvik.exa\rmple/", "https://mail.zorvik.example/", "mail.zorvik.example"},
    // Case, IDN, default ports, user information.
    {"HTTPS://MAIL.Zorvik.EXAMPLE/Inbox", "https://mail.zorvik.example/Inbox", "mail.zorvik.example"},
    {"https://bücher.example/", "https://xn--bcher-kva.example/", "xn--bcher-kva.example"},
    {"https://mail.zorvik.example:443/x", "https://mail.zorvik.example/x", "mail.zorvik.example"},
    {"http://mail.zorvik.example:80", "http://mail.zorvik.example/", "mail.zorvik.example"},
    {"https://mail.zorvik.example:8443/", "https://mail.zorvik.example:8443/", "mail.zorvik.example"},
    {"https://user:secret@mail.zorvik.example/", "https://user:secret@mail.zorvik.example/", "mail.zorvik.example"},
    {"https://a@b@mail.zorvik.example/", "https://a%40b@mail.zorvik.example/", "mail.zorvik.example"},
    {"https://:@mail.zorvik.example/", "https://mail.zorvik.example/", "mail.zorvik.example"},
    {"https://user:@mail.zorvik.example/", "https://user@mail.zorvik.example/", "mail.zorvik.example"},
    {"https://mail%2Ezorvik.example/", "https://mail.zorvik.example/", "mail.zorvik.example"},
    // Hosts that end in a number are IPv4 addresses, or no host at all.
    {"http://0x7f.1:8080/", "http://127.0.0.1:8080/", "127.0.0.1"},
    {"http://2130706433/", "http://127.0.0.1/", "127.0.0.1"},
    {"http://1.2.3.4.5/", nullptr, nullptr},
    {"http://example.0x10/", nullptr, nullptr},
    {"http://example.com.2/", nullptr, nullptr},
    {"http://[::1]:8080/x", "http://[::1]:8080/x", "[::1]"},
    // An IPv6 address ending in IPv4 form is no failed IPv4 host. QUrl writes
    // that part dotted where a browser writes hex, for either spelling alike.
    {"http://[::ffff:7f00:1]/", "http://[::ffff:127.0.0.1]/", "[::ffff:127.0.0.1]"},
    {"http://[::ffff:127.0.0.1]/", "http://[::ffff:127.0.0.1]/", "[::ffff:127.0.0.1]"},
    // Dot segments of a hierarchical path are resolved; an opaque path keeps them.
    {"https://h.example/a/./b/../c", "https://h.example/a/c", "h.example"},
    {"https://h.example/a/%2e%2E/b/%2e", "https://h.example/b/", "h.example"},
    {"https://h.example/../../x/..", "https://h.example/", "h.example"},
    {"file:///tmp/mail/../x.eml", "file:///tmp/x.eml", ""},
    {"mailto:a/../b", "mailto:a/../b", nullptr},
    // "'" in the query of a special URL.
    {"https://h.example/?q='x'", "https://h.example/?q=%27x%27", "h.example"},
    // Empty host versus no host.
    {"file:///tmp/x.eml", "file:///tmp/x.eml", ""},
    {"file:/tmp/x.eml", "file:///tmp/x.eml", ""},
    {"file://LOCALHOST/tmp/x.eml", "file:///tmp/x.eml", ""},
    {"mailto:someone@example.org?subject=Hi", "mailto:someone@example.org?subject=Hi", nullptr},
    {"about:blank", "about:blank", nullptr},
    {"data:text/plain,hello", "data:text/plain,hello", nullptr},
    {"blob:https://mail.zorvik.example/0b9c", "blob:https://mail.zorvik.example/0b9c", nullptr},
    {"zorvik://downloaded", "zorvik://downloaded", "downloaded"},
    // Not absolute URLs.
    {"", nullptr, nullptr},
    {" \t ", nullptr, nullptr},
    {"mail.zorvik.example", nullptr, nullptr},
    {"/dashboard/mail", nullptr, nullptr},
    {"https://", nullptr, nullptr},
    {"https:///", nullptr, nullptr},
    {"1https://mail.zorvik.example/", nullptr, nullptr},
};

TEST(UrlParse, FollowsTheUrlStandardWhereQUrlDiffers) {
    for (const ParseCase& test : parse_cases) {
        SCOPED_TRACE(test.input);
        const std::optional<QUrl> parsed = url::parse(QString::fromUtf8(test.input));
        if (!test.serialized) {
            EXPECT_FALSE(parsed.has_value()) << parsed->toString().toStdString();
            continue;
        }
        if (!parsed) {
            ADD_FAILURE() << "does not parse";
            continue;  // the other cases still run
        }
        EXPECT_EQ(url::serialize(*parsed).toStdString(), test.serialized);
        const std::optional<QString> host = url::host(*parsed);
        if (test.host) {
            EXPECT_EQ(host.value_or(QStringLiteral("<no host>")).toStdString(), test.host);
        } else {
            EXPECT_FALSE(host.has_value()) << host->toStdString();
        }
    }
}

TEST(UrlParse, BackslashStaysInQueryAndFragment) {
    const auto parsed = url::parse(u"https://h.example/a\\b?q=\\#f\\");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->path(), QStringLiteral("/a/b"));
    EXPECT_EQ(parsed->query(QUrl::FullyDecoded), QStringLiteral("q=\\"));
    EXPECT_EQ(parsed->fragment(QUrl::FullyDecoded), QStringLiteral("f\\"));
}

TEST(UrlHost, QUrlAloneCannotTellEmptyFromAbsent) {
    // Why url::host exists: QUrl gives a null host for both.
    EXPECT_TRUE(QUrl(QStringLiteral("file:///x")).host().isNull());
    EXPECT_TRUE(QUrl(QStringLiteral("mailto:a@b.example")).host().isNull());
    EXPECT_EQ(url::host(QUrl(QStringLiteral("file:///x"))), QString());
    EXPECT_EQ(url::host(QUrl(QStringLiteral("mailto:a@b.example"))), std::nullopt);
}

TEST(UrlHost, SameHostComparesHostsOnly) {
    const auto at = [](const char* text) { return *url::parse(QString::fromUtf8(text)); };
    EXPECT_TRUE(url::same_host(at("https://mail.zorvik.example/"), at("http://MAIL.zorvik.example:8080/x")));
    EXPECT_TRUE(url::same_host(at("https://xn--bcher-kva.example/"), at("https://bücher.example/")));
    EXPECT_TRUE(url::same_host(at("about:blank"), at("data:text/plain,x")));
    EXPECT_FALSE(url::same_host(at("file:///x"), at("about:blank")));
    EXPECT_FALSE(url::same_host(at("https://mail.zorvik.example/"), at("https://zorvik.example/")));
}

TEST(UrlPort, DefaultPortEqualsNoPort) {
    // QUrl keeps a written default port; the program must not.
    EXPECT_EQ(QUrl(QStringLiteral("https://h.example:443/")).port(), 443);
    EXPECT_EQ(url::effective_port(QUrl(QStringLiteral("https://h.example:443/"))), std::nullopt);
    EXPECT_EQ(url::effective_port(QUrl(QStringLiteral("https://h.example/"))), std::nullopt);
    EXPECT_EQ(url::effective_port(QUrl(QStringLiteral("https://h.example:80/"))), 80);
    EXPECT_EQ(url::effective_port(QUrl(QStringLiteral("http://h.example:80/"))), std::nullopt);
    EXPECT_EQ(url::effective_port(QUrl(QStringLiteral("foo://h.example:443/"))), 443);
}

TEST(UrlQuery, ParsesFormEncodedPairs) {
    const url::QueryPairs pairs =
        url::parse_query(u"?a=1+2&b=%2B&c&=d&&e=%E2%82%AC&f=%FF&g=x=y&h=%zz&i=100%&j=%2%41&k=%4a");
    const url::QueryPairs expected = {
        {QStringLiteral("a"), QStringLiteral("1 2")},
        {QStringLiteral("b"), QStringLiteral("+")},
        {QStringLiteral("c"), QString()},
        {QString(), QStringLiteral("d")},
        {QStringLiteral("e"), QStringLiteral("\u20ac")},
        {QStringLiteral("f"), QStringLiteral("\ufffd")},
        {QStringLiteral("g"), QStringLiteral("x=y")},
        // A "%" without two hexadecimal digits after it stays as it is.
        {QStringLiteral("h"), QStringLiteral("%zz")},
        {QStringLiteral("i"), QStringLiteral("100%")},
        {QStringLiteral("j"), QStringLiteral("%2A")},
        {QStringLiteral("k"), QStringLiteral("J")},
    };
    EXPECT_EQ(pairs, expected);
}

TEST(UrlQuery, ReadsPairsOfAParsedUrl) {
    const auto parsed = url::parse(u"https://h.example/cb?state=a+b%2Bc&code=%C3%A9");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(url::query_value(*parsed, u"state"), QStringLiteral("a b+c"));
    EXPECT_EQ(url::query_value(*parsed, u"code"), QStringLiteral("\u00e9"));
    EXPECT_EQ(url::query_value(*parsed, u"missing"), std::nullopt);
}

TEST(UrlQuery, SerialisesAndRoundTrips) {
    const url::QueryPairs pairs = {
        {QStringLiteral("mailto"), QStringLiteral("mailto:a b@c.example?subject=x&y=\u00e9*-._~")}};
    const QString text = url::serialize_query(pairs);
    EXPECT_EQ(text, QStringLiteral("mailto=mailto%3Aa+b%40c.example%3Fsubject%3Dx%26y%3D%C3%A9*-._%7E"));
    EXPECT_EQ(url::parse_query(text), pairs);
}

TEST(UrlJoin, ResolvesPathsOntoTheBase) {
    const QUrl base = *url::parse(u"https://mail.zorvik.example:8443/app/page?x=1");
    EXPECT_EQ(url::serialize(*url::join(base, u"/login")), QStringLiteral("https://mail.zorvik.example:8443/login"));
    EXPECT_EQ(url::serialize(*url::join(base, u"/auth/desktop?a=1")),
              QStringLiteral("https://mail.zorvik.example:8443/auth/desktop?a=1"));
    EXPECT_EQ(url::serialize(*url::join(base, u"\\dashboard\\mail")),
              QStringLiteral("https://mail.zorvik.example:8443/dashboard/mail"));
    // The base's own scheme without "//" is relative; with it, or another scheme, absolute.
    EXPECT_EQ(url::serialize(*url::join(base, u"https:login")),
              QStringLiteral("https://mail.zorvik.example:8443/app/login"));
    EXPECT_EQ(url::serialize(*url::join(base, u" HTTPS:\\login")),
              QStringLiteral("https://mail.zorvik.example:8443/login"));
    EXPECT_EQ(url::serialize(*url::join(base, u"https://other.example")), QStringLiteral("https://other.example/"));
    EXPECT_EQ(url::serialize(*url::join(base, u"http:other.example")), QStringLiteral("http://other.example/"));
    // A scheme-relative reference may leave the host; callers join fixed paths only.
    EXPECT_EQ(url::host(*url::join(base, u"//other.example/x")), QStringLiteral("other.example"));
    // A base with an opaque path cannot take a path.
    const QUrl opaque = *url::parse(u"mailto:someone@zorvik.example");
    EXPECT_EQ(url::join(opaque, u"/login"), std::nullopt);
    EXPECT_EQ(url::join(opaque, u"login"), std::nullopt);
    EXPECT_EQ(url::serialize(*url::join(opaque, u"#top")), QStringLiteral("mailto:someone@zorvik.example#top"));
    EXPECT_EQ(url::serialize(*url::join(*url::parse(u"foo:/a/b"), u"/login")), QStringLiteral("foo:/login"));
}

TEST(UrlFile, TurnsFileUrlsIntoLocalPaths) {
    const auto path_of = [](const char* text) -> std::optional<QByteArray> {
        const auto parsed = url::parse(QString::fromUtf8(text));
        return parsed ? url::file_url_to_path(*parsed) : std::nullopt;
    };
    EXPECT_EQ(path_of("file:///tmp/a%20b.eml"), QByteArray("/tmp/a b.eml"));
    EXPECT_EQ(path_of("file://localhost/tmp/x.msg"), QByteArray("/tmp/x.msg"));
    EXPECT_EQ(path_of("file:/tmp/x.eml"), QByteArray("/tmp/x.eml"));
    EXPECT_EQ(path_of("file:///tmp/%C3%A9.eml"), QByteArray("/tmp/\xc3\xa9.eml"));
    EXPECT_EQ(path_of("file:///tmp/\xc3\xa9.eml"), QByteArray("/tmp/\xc3\xa9.eml"));
    // A Linux file name need not be UTF-8: the bytes as they are.
    EXPECT_EQ(path_of("file:///tmp/caf%E9.txt"), QByteArray("/tmp/caf\xe9.txt"));
    EXPECT_EQ(path_of("file:///tmp/dossier%20%e9t%e9/bad%C3(.txt"), QByteArray("/tmp/dossier \xe9t\xe9/bad\xc3(.txt"));
    EXPECT_EQ(path_of("file:///tmp/100%.txt"), QByteArray("/tmp/100%.txt"));
    EXPECT_EQ(path_of("file://server/share/x.eml"), std::nullopt);
    EXPECT_EQ(path_of("file:///tmp/a%00b"), std::nullopt);
    EXPECT_EQ(path_of("https://h.example/x.eml"), std::nullopt);
}

}  // namespace
