#include "config/identity.h"
#include "config/remote_origin.h"

#include <gtest/gtest.h>

namespace {

TEST(RemoteOrigin, MatchesPagesOfTheMailHostOverHttps) {
    const auto parsed = config::parse_remote_origin_pattern(u"https://mail.zorvik.example/*");
    ASSERT_TRUE(parsed.ok()) << parsed.error().toStdString();
    EXPECT_EQ(parsed.value()->pattern(), QStringLiteral("https://mail.zorvik.example/*"));
    const struct {
        const char* page;
        bool matches;
    } cases[] = {
        {"https://mail.zorvik.example/", true},
        {"https://mail.zorvik.example", true},
        {"https://mail.zorvik.example/dashboard/mail?mailto=x#inbox", true},
        {"https://mail.zorvik.example:443/x", true},
        {"https://user:secret@mail.zorvik.example/", true},
        {"https://@mail.zorvik.example/", true},
        {"HTTPS://MAIL.ZORVIK.EXAMPLE/", true},
        {"https:mail.zorvik.example/x", true},
        {"http://mail.zorvik.example/", false},
        {"wss://mail.zorvik.example/", false},
        {"https://mail.zorvik.example:8443/", false},
        {"https://mail.zorvik.example:80/", false},
        {"https://www.mail.zorvik.example/", false},
        {"https://mail.zorvik.example.evil.example/", false},
        {"https://mail.zorvik.example./", false},
        {"https://zorvik.example/", false},
        {"https://evil.example\\@mail.zorvik.example/", false},
        {"https://evil.example/https://mail.zorvik.example/", false},
        {"not a url", false},
    };
    for (const auto& test : cases)
        EXPECT_EQ(parsed.value()->matches_text(QString::fromUtf8(test.page)), test.matches) << test.page;
}

TEST(RemoteOrigin, ComparesInternationalHostsInAsciiForm) {
    const auto parsed = config::parse_remote_origin_pattern(u"https://b\u00fccher.example/*");
    ASSERT_TRUE(parsed.ok()) << parsed.error().toStdString();
    EXPECT_EQ(parsed.value()->host(), QStringLiteral("xn--bcher-kva.example"));
    EXPECT_TRUE(parsed.value()->matches_text(u"https://xn--bcher-kva.example/x"));
    EXPECT_TRUE(parsed.value()->matches_text(u"https://B\u00dcCHER.example/"));
    EXPECT_FALSE(parsed.value()->matches_text(u"https://bucher.example/"));
}

TEST(RemoteOrigin, RefusesEveryOtherPatternForm) {
    for (const char* pattern :
         {"", "https://", "https:///*", "http://mail.zorvik.example/*", "HTTPS://mail.zorvik.example/*",
          "https://mail.zorvik.example", "https://mail.zorvik.example/", "https://mail.zorvik.example/app/*",
          "https://mail.zorvik.example:443/*", "https://user@mail.zorvik.example/*", "https://*.zorvik.example/*",
          "https://mail.zorvik.example/*?x", "https://mail.zorvik.example/*#x", "https://mail .zorvik.example/*",
          "https://mail.zorvik.example\\/*", "https://(mail|www).zorvik.example/*", "https://[::1]/*",
          "https://a..b/*"}) {
        const auto parsed = config::parse_remote_origin_pattern(QString::fromUtf8(pattern));
        EXPECT_FALSE(parsed.ok()) << pattern;
        EXPECT_TRUE(parsed.error().contains(QString::fromUtf8(pattern))) << parsed.error().toStdString();
    }
}

TEST(RemoteOrigin, ProgramPatternNamesTheBuiltInMailHost) {
    EXPECT_EQ(config::mail_remote_origin_pattern(),
              QStringLiteral("https://") + config::mail_host() + QStringLiteral("/*"));
    const auto parsed = config::parse_remote_origin_pattern(config::mail_remote_origin_pattern());
    ASSERT_TRUE(parsed.ok()) << parsed.error().toStdString();
    EXPECT_TRUE(parsed.value()->matches(config::built_in_mail_server()));
}

}  // namespace
