/*
 * Checks how the address of the mailbox page is put together. The server comes from an optional
 * override, or from the built-in address when the override is unusable; its path then gives way to
 * the mailbox path, and a pending mailto link is added as a query value. LaunchMailto holds at
 * most one such link and hands it out once.
 */
#include "shell/mail_server.h"
#include "shell/mailbox_address.h"
#include "shell/state_records.h"

#include <gtest/gtest.h>

namespace {
const QUrl built_in(QStringLiteral("https://mail.zorvik.example/"));
}

TEST(MailServer, UsesAnAbsoluteUrlFromTheEnvironmentElseTheBuiltInAddress) {
    // An unusable value falls back without an error, whether it is unset, empty, relative, without
    // a host or not UTF-8. A usable one is kept whole, with its port, path and query.
    const struct {
        std::optional<QByteArray> value;
        const char* expected;
    } cases[] = {
        {std::nullopt, "https://mail.zorvik.example/"},
        {QByteArray(""), "https://mail.zorvik.example/"},
        {QByteArray("mail.other.example"), "https://mail.zorvik.example/"},  // no scheme
        {QByteArray("/relative/path"), "https://mail.zorvik.example/"},
        {QByteArray("https://"), "https://mail.zorvik.example/"},
        {QByteArray("http://127.0.0.1:8123/base/path"), "http://127.0.0.1:8123/base/path"},
        {QByteArray("https://mail.other.example:8443/x?q=1"), "https://mail.other.example:8443/x?q=1"},
        {QByteArray("ftp://files.example/"), "ftp://files.example/"},  // any scheme is used
        {QByteArray("https://ma\xff"
                    "il.example/"),
         "https://mail.zorvik.example/"},  // not UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::resolve_mail_server(c.value, built_in).toString(QUrl::FullyEncoded).toStdString(), c.expected)
            << (c.value ? c.value->toStdString() : "(unset)");
    }
}

TEST(MailboxAddress, JoinsTheMailboxPathAndCarriesThePendingLink) {
    // Path, query and fragment of the home address are dropped: "/app/x?y=1#f" leaves only scheme,
    // host and port. The link is form-encoded: a space becomes "+", so a real "+" must become
    // "%2B", and "é" becomes its UTF-8 bytes "%C3%A9".
    const struct {
        const char* home;
        std::optional<QString> pending;
        const char* expected;
    } cases[] = {
        {"https://mail.zorvik.example/", std::nullopt, "https://mail.zorvik.example/dashboard/mail"},
        {"http://127.0.0.1:8123/app/x?y=1#f", std::nullopt, "http://127.0.0.1:8123/dashboard/mail"},
        {"https://mail.zorvik.example/", QStringLiteral("mailto:a@b.example?subject=Hi there&x=é"),
         "https://mail.zorvik.example/dashboard/mail?"
         "mailto=mailto%3Aa%40b.example%3Fsubject%3DHi+there%26x%3D%C3%A9"},
        // QUrl keeps "~" (an unreserved character) unescaped; servers decode
        // "%7E" and "~" alike.
        {"https://mail.zorvik.example/", QStringLiteral("MAILTO:*-._~+"),
         "https://mail.zorvik.example/dashboard/mail?mailto=MAILTO%3A*-._~%2B"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::mailbox_address(QUrl(c.home), c.pending).toString(QUrl::FullyEncoded).toStdString(),
                  c.expected)
            << c.home;
    }
}

TEST(LaunchMailto, IsTakenOnceAndOfferedOnlyWhenEmpty) {
    shell::LaunchMailto pending(QStringLiteral("mailto:first@example"));
    // A refused offer leaves the first link in place, as the next take shows.
    EXPECT_FALSE(pending.offer(QStringLiteral("mailto:second@example")));
    EXPECT_EQ(pending.take(), QStringLiteral("mailto:first@example"));
    EXPECT_EQ(pending.take(), std::nullopt);
    EXPECT_TRUE(pending.offer(QStringLiteral("mailto:second@example")));
    // Unlike offer, replace overwrites a link that is still waiting.
    pending.replace(QStringLiteral("mailto:third@example"));
    EXPECT_EQ(pending.peek(), QStringLiteral("mailto:third@example"));
}
