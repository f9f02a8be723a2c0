#include "shell/navigation_policy.h"

#include <gtest/gtest.h>

#include "framework/url/url.h"
#include "shell/external_links.h"

namespace {

using Kind = shell::NavigationDecision::Kind;

shell::NavigationContext context() {
    return {QUrl(QStringLiteral("https://mail.zorvik.example/")),
            shell::HostAllowList{QStringLiteral("zorvik.example"), QStringLiteral("db-host.example")},
            shell::LocalOrigin{QStringLiteral("app"), QStringLiteral("localhost")}};
}

Kind decide(const QString& target, shell::FrameKind frame = shell::FrameKind::main_frame) {
    shell::Forced forced;
    return shell::navigation_policy(context(), forced, QUrl(target), frame).kind;
}

TEST(NavigationPolicy, SchemesAndHosts) {
    const std::vector<std::pair<const char*, Kind>> cases = {
        // The mail server, under any path, port or http.
        {"https://mail.zorvik.example/dashboard/mail", Kind::allow},
        {"https://mail.zorvik.example:8443/x", Kind::allow},
        {"http://mail.zorvik.example/x", Kind::allow},
        {"https://MAIL.Zorvik.Example/x", Kind::allow},
        // Pages without a host and the program's own pages.
        {"about:blank", Kind::allow},
        {"data:text/html,hi", Kind::allow},
        {"blob:https://mail.zorvik.example/1234", Kind::allow},
        {"app://localhost/signin.html", Kind::allow},
        {"http://localhost/index.html", Kind::allow},
        {"https://localhost/index.html", Kind::open_externally},
        // The allow-list.
        {"https://zorvik.example/", Kind::allow},
        {"https://www.zorvik.example/", Kind::allow},
        {"https://api.zorvik.example/", Kind::allow},
        {"https://login.live.com/", Kind::allow},
        {"https://account.live.com/", Kind::allow},
        {"https://login.microsoftonline.com/", Kind::allow},
        {"https://login.microsoft.com/", Kind::allow},
        {"https://accounts.google.com/o/oauth2", Kind::allow},
        {"https://accounts.youtube.com/", Kind::allow},
        {"https://js.stripe.com/v3", Kind::allow},
        {"https://m.stripe.network/", Kind::allow},
        {"https://hooks.stripe.com/", Kind::allow},
        {"https://challenges.cloudflare.com/", Kind::allow},
        {"https://accounts.google.de/", Kind::allow},
        {"https://accounts.google.co.uk/", Kind::allow},
        {"https://project.db-host.example/", Kind::allow},
        {"https://db-host.example/", Kind::open_externally},
        // Look-alikes and URL tricks.
        {"https://mail.zorvik.example.evil.example/", Kind::open_externally},
        {"https://evilzorvik.example/", Kind::open_externally},
        {"https://other.zorvik.example/", Kind::open_externally},
        {"https://mail.zorvik.example@evil.example/", Kind::open_externally},
        {"https://evil.example/?u=https://mail.zorvik.example/", Kind::open_externally},
        {"https://evil.example/#mail.zorvik.example", Kind::open_externally},
        {"https://js.stripe.com.evil.example/", Kind::open_externally},
        {"https://xdb-host.example/", Kind::open_externally},
        {"https://accounts.google.com.evil.example/", Kind::open_externally},
        // Other schemes leave the window (the opener then decides).
        {"mailto:ann@example.com", Kind::open_externally},
        {"tel:+123", Kind::open_externally},
        {"file:///etc/passwd", Kind::open_externally},
        {"ftp://mail.zorvik.example/", Kind::open_externally},
        {"reduzi://meeting/1", Kind::open_externally},
    };
    for (const auto& [target, kind] : cases) {
        EXPECT_EQ(decide(QString::fromUtf8(target)), kind) << target;
    }
}

// The web view hands over URLs as a browser parses them; the WHATWG parse of
// framework/url stands in for it here, so backslashes, missing slashes, stray
// whitespace and percent-encoded or non-ASCII hosts are judged as they are
// for a real navigation.
TEST(NavigationPolicy, UrlTricksAsABrowserParsesThem) {
    const std::vector<std::pair<const char*, Kind>> cases = {
        {"https://evil.example\\@mail.zorvik.example/", Kind::open_externally},
        {"https:\\\\evil.example/mail.zorvik.example", Kind::open_externally},
        {"https:evil.example/", Kind::open_externally},
        {"https:mail.zorvik.example/dashboard", Kind::allow},
        {" https://evil.example/\n", Kind::open_externally},
        {"https://mail.zorvik.exa\tmple/x", Kind::allow},
        {"https://mail.zorvik.example%2F@evil.example/", Kind::open_externally},
        {"https://js.stripe.com:443@evil.example/", Kind::open_externally},
        {"https://accounts.google.com%2Eevil.example/", Kind::open_externally},
        {"https://ACCOUNTS.GOOGLE.DE/", Kind::allow},
        {"https://m\xd0\xb0il.zorvik.example/", Kind::open_externally},  // Cyrillic "a"
        {"https://accounts.g\xd0\xbe\xd0\xbegle.com/", Kind::open_externally},
        {"https://mail.zorvik.example./", Kind::open_externally},
        {"https://login.live.com.evil.example/", Kind::open_externally},
        {"HTTPS://WWW.ZORVIK.EXAMPLE/", Kind::allow},
        {"https://mail.zorvik.example/f?a=1&%64ownload=%31", Kind::download_in_page},
    };
    for (const auto& [text, kind] : cases) {
        const auto url = framework::url::parse(QString::fromUtf8(text));
        ASSERT_TRUE(url) << text;
        shell::Forced forced;
        EXPECT_EQ(shell::navigation_policy(context(), forced, *url, shell::FrameKind::main_frame).kind, kind) << text;
    }
}

TEST(NavigationPolicy, SubFramesAreNeverJudgedOrSentOut) {
    EXPECT_EQ(decide("https://unlisted.example/checkout", shell::FrameKind::sub_frame), Kind::allow);
    EXPECT_EQ(decide("mailto:x@example.com", shell::FrameKind::sub_frame), Kind::allow);
    EXPECT_EQ(decide("https://unlisted.example/checkout"), Kind::open_externally);
}

TEST(NavigationPolicy, MarkedDownloadIsReissuedOnceThenAllowed) {
    shell::Forced forced;
    const QUrl marked(QStringLiteral("https://mail.zorvik.example/file?id=7&download=1&x=\"y\""));
    const auto first = shell::navigation_policy(context(), forced, marked, shell::FrameKind::main_frame);
    ASSERT_EQ(first.kind, Kind::download_in_page);
    EXPECT_EQ(first.script, QStringLiteral("(()=>{const a=document.createElement('a');a.href="
                                           "\"https://mail.zorvik.example/file?id=7&download=1&x=%22y%22\";"
                                           "a.download='';document.body.appendChild(a);a.click();a.remove();})()"));
    EXPECT_EQ(shell::navigation_policy(context(), forced, marked, shell::FrameKind::main_frame).kind, Kind::allow);
    // Recorded entries are used once: the next navigation starts over.
    EXPECT_EQ(shell::navigation_policy(context(), forced, marked, shell::FrameKind::main_frame).kind,
              Kind::download_in_page);
}

TEST(NavigationPolicy, WhatCountsAsADownloadMark) {
    const std::vector<std::pair<const char*, Kind>> cases = {
        {"https://mail.zorvik.example/f?download=%31", Kind::download_in_page},
        {"https://mail.zorvik.example/f?a=1&download=1&download=2", Kind::download_in_page},
        {"https://mail.zorvik.example:8080/f?download=1", Kind::download_in_page},
        {"https://mail.zorvik.example/f?download=2", Kind::allow},
        {"https://mail.zorvik.example/f?Download=1", Kind::allow},
        {"https://mail.zorvik.example/f?download", Kind::allow},
        {"https://mail.zorvik.example/f?download+=1", Kind::allow},
        {"https://mail.zorvik.example/f?download=1+", Kind::allow},
        {"https://mail.zorvik.example/f#download=1", Kind::allow},
        // Only the mail server's links are marked downloads.
        {"https://js.stripe.com/f?download=1", Kind::allow},
        {"https://evil.example/f?download=1", Kind::open_externally},
    };
    for (const auto& [target, kind] : cases) {
        EXPECT_EQ(decide(QString::fromUtf8(target)), kind) << target;
    }
}

TEST(GoogleAccountsHost, CountryShapes) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"accounts.google.de", true},      {"accounts.google.com.br", true}, {"accounts.google.co.jp", true},
        {"accounts.google.com", false},    {"accounts.google.d", false},     {"accounts.google.deu", false},
        {"accounts.google.DE", false},     {"accounts.google.d1", false},    {"accounts.google.de.evil", false},
        {"accounts.google.net.de", false}, {"accounts.google.", false},      {"accounts.google.co..de", false},
        {"xaccounts.google.de", false},    {"accounts.google.com.", false},
    };
    for (const auto& [host, expected] : cases) {
        EXPECT_EQ(shell::is_google_accounts_host(QString::fromUtf8(host)), expected) << host;
    }
}

TEST(NewWindowPolicy, OtherHostsGoOutTheMailServerDoesNothing) {
    const QUrl home(QStringLiteral("https://mail.zorvik.example/"));
    EXPECT_FALSE(shell::new_window_policy(home, QUrl(QStringLiteral("https://mail.zorvik.example:444/x"))));
    const auto out = shell::new_window_policy(home, QUrl(QStringLiteral("https://login.live.com/x")));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->toString(), QStringLiteral("https://login.live.com/x"));
    EXPECT_TRUE(shell::new_window_policy(home, QUrl(QStringLiteral("about:blank"))));
}

class RecordingOpener : public shell::ExternalOpener {
public:
    void open(const QUrl& url) override { opened.append(url.toString()); }
    QStringList opened;
};

TEST(ExternalLinks, OnlyFourSchemesLeave) {
    RecordingOpener opener;
    for (const char* address :
         {"tel:+4912345", "http://example.com/", "https://example.com/a?b", "reduzi://join/5", "mailto:ann@example.com",
          "file:///etc/passwd", "javascript:alert(1)", "https2://x/", "httpx://example.com/", "ms-settings:defaultapps",
          "zorvik://open", "", "relative/path"}) {
        shell::open_external_link(QUrl(QString::fromUtf8(address)), opener);
    }
    EXPECT_EQ(opener.opened,
              (QStringList{"tel:+4912345", "http://example.com/", "https://example.com/a?b", "reduzi://join/5"}));
}

}  // namespace
