/*
 * Checks which window and page may call which command. The program's own check is built once and
 * shared by the tests of its decisions and of its grant table, while the build tests pass small
 * JSON capabilities of their own. A decision combines three things: the command, a window label
 * matched against glob patterns, and the page's origin, which is either an own page or a remote
 * URL. The table test pins the complete set of grants, so a change to a capability has to be
 * repeated in its expected list.
 */
#include "config/command_check.h"
#include "config/identity.h"
#include "framework/url/url.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using config::OriginKind;
using config::PageOrigin;

// Built at first use and kept for the whole run, so grants returned by check() can be compared by
// address with entries of table(). A failed build throws, which fails the calling test with the
// build error as its message.
const config::CommandCheck& program_check() {
    static const config::CommandCheck check = [] {
        framework::Result<config::CommandCheck> built = config::build_command_check();
        if (!built.ok()) throw std::runtime_error(built.error().toStdString());
        return std::move(built.value());
    }();
    return check;
}

QString mail_host() {
    return config::mail_host();
}

// A remote page of the mail host, with `before` and `after` around the host.
PageOrigin remote(const QString& before, const QString& after = QStringLiteral("/")) {
    const auto parsed = framework::url::parse(before + mail_host() + after);
    // A fatal assertion can't be used in a function that returns a value. A text that does not
    // parse is reported here and the case goes on with an empty URL.
    EXPECT_TRUE(parsed.has_value()) << (before + mail_host() + after).toStdString();
    return PageOrigin::remote(parsed.value_or(QUrl()));
}

// For URLs that can't be formed by putting text around the mail host as it is written, such as an
// upper-case host or another host altogether.
PageOrigin remote_url(const QString& text) {
    const auto parsed = framework::url::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text.toStdString();
    return PageOrigin::remote(parsed.value_or(QUrl()));
}

enum class Expect { Allowed, Refused };

// One question to the check and its expected answer. The `what` text is added to failure messages,
// since many cases share a command and label.
struct CheckCase {
    const char* what;
    QString command;
    QString label;
    PageOrigin origin;
    Expect expect;
};

TEST(CommandCheck, GrantsAndRefusesByCapabilityLabelAndOrigin) {
    const PageOrigin own = PageOrigin::own_page();
    // The path, query and fragment are there to show that they don't affect the decision; the
    // host, scheme and port do.
    const PageOrigin https = remote(QStringLiteral("https://"), QStringLiteral("/dashboard/mail?x=1#inbox"));
    // Most cases change one input from a case that is allowed, so a failure points at one rule.
    // Port 443 is the default for https, so writing it out leaves the origin the same, whereas
    // 8443 makes a different one. User info before the host is accepted because the host itself
    // still matches. In the backslash case the mail host's name appears after the @, yet the page
    // must be refused.
    const std::vector<CheckCase> cases = {
        // email: viewer windows, own pages only.
        {"viewer page reads its message", "email_view", "email-2", own, Expect::Allowed},
        {"viewer page saves an attachment", "email_save_attachment", "email-2", own, Expect::Allowed},
        {"viewer page shows a saved file", "mail_reveal", "email-2", own, Expect::Allowed},
        {"mail host page in a viewer window", "email_view", "email-2", https, Expect::Refused},
        {"mailbox window asks for a message", "email_view", "mail", own, Expect::Refused},
        {"mail host page asks for a message", "email_save_attachment", "mail", https, Expect::Refused},
        {"viewer page notifies", "mail_notify", "email-2", own, Expect::Refused},
        {"viewer page listens", "plugin:event|listen", "email-1", own, Expect::Refused},
        {"viewer page signs in", "passkeys_here", "email-1", own, Expect::Refused},
        // mail-windows: "mail" and "mail-*", own pages and the mail host over https.
        {"mail host page in mail", "mail_notify", "mail", https, Expect::Allowed},
        {"mail host page in mail-7", "mail_notify", "mail-7", https, Expect::Allowed},
        {"own page in mail-7", "mail_unread", "mail-7", own, Expect::Allowed},
        {"glob admits mail-x", "mail_notify", "mail-x", own, Expect::Allowed},
        {"glob admits mail-", "page_log", "mail-", https, Expect::Allowed},
        {"label case matters", "mail_notify", "Mail", own, Expect::Refused},
        {"mail host over http", "mail_notify", "mail", remote(QStringLiteral("http://")), Expect::Refused},
        {"mail host on another port", "mail_notify", "mail",
         remote(QStringLiteral("https://"), QStringLiteral(":8443/")), Expect::Refused},
        {"mail host with :443 written", "mail_notify", "mail",
         remote(QStringLiteral("https://"), QStringLiteral(":443/x")), Expect::Allowed},
        {"subdomain of the mail host", "mail_notify", "mail", remote(QStringLiteral("https://www.")), Expect::Refused},
        {"look-alike host", "mail_notify", "mail", remote(QStringLiteral("https://"), QStringLiteral(".evil.example/")),
         Expect::Refused},
        {"backslash look-alike", "mail_notify", "mail",
         remote_url(QStringLiteral("https://evil.example\\@") + mail_host() + u'/'), Expect::Refused},
        {"user info before the host", "mail_notify", "mail", remote(QStringLiteral("https://user:pw@")),
         Expect::Allowed},
        {"upper-case URL", "mail_reload", "mail-2",
         remote_url(QStringLiteral("HTTPS://") + mail_host().toUpper() + u'/'), Expect::Allowed},
        {"another host in a mailbox window", "mail_notify", "mail",
         remote_url(QStringLiteral("https://other.example/")), Expect::Refused},
        {"mailbox page shows a saved file", "mail_reveal", "mail", https, Expect::Allowed},
        {"mailbox page reads a held file", "mail_read_file", "mail-3", https, Expect::Allowed},
        {"mailbox page signs in in the browser", "sign_in_in_browser", "mail-2", https, Expect::Allowed},
        {"mailbox page listens", "plugin:event|listen", "mail", https, Expect::Allowed},
        {"mailbox page stops listening", "plugin:event|unlisten", "mail-2", own, Expect::Allowed},
        {"mailbox page shows a message dialog", "plugin:dialog|message", "mail-2", own, Expect::Allowed},
        {"mailbox page emits", "plugin:event|emit", "mail", https, Expect::Refused},
        {"mailbox page opens a file dialog", "plugin:dialog|open", "mail", own, Expect::Refused},
        {"mailbox page closes its window", "plugin:window|close", "mail", own, Expect::Refused},
        {"mailbox page runs the updater", "plugin:updater|check", "mail", https, Expect::Refused},
        {"unknown command", "no_such_command", "mail", own, Expect::Refused},
        // signin: the window "mail" alone, own pages only.
        {"sign-in page in mail", "sign_in_again", "mail", own, Expect::Allowed},
        {"sign-in page in mail, here", "sign_in_here", "mail", own, Expect::Allowed},
        {"sign-in page in mail-3", "sign_in_again", "mail-3", own, Expect::Refused},
        {"mail host page signs in again", "sign_in_here", "mail", https, Expect::Refused},
        {"viewer page signs in again", "sign_in_again", "email-1", own, Expect::Refused},
    };
    for (const CheckCase& test : cases) {
        SCOPED_TRACE(test.what);
        const config::CheckResult result = program_check().check(test.command, test.label, test.origin);
        if (test.expect == Expect::Allowed) {
            EXPECT_TRUE(result.ok());
            EXPECT_TRUE(result.error().isEmpty());
            // Grants for the other kind of origin must be left out. The mail host's page in "mail"
            // gets the remote grant for mail_reveal, though an own-page grant exists for the same
            // window.
            for (const config::CommandGrant* grant : result.value()) EXPECT_EQ(grant->origin, test.origin.kind);
        } else {
            EXPECT_FALSE(result.ok());
            // The refusal has the same text whether the command is unknown, the label does not
            // match or the origin is wrong; it names the command and not the reason.
            EXPECT_EQ(result.error(), QStringLiteral("Command %1 not allowed by ACL").arg(test.command));
        }
    }
}

TEST(CommandCheck, AnswersWithTheMatchingGrantsInTableOrder) {
    // mail_reveal has three grants: own pages in "email-*", own pages in the mailbox windows, and
    // remote pages in the mailbox windows. For an own page in "email-4" the first is the one that
    // fits.
    const auto result = program_check().check(u"mail_reveal", u"email-4", PageOrigin::own_page());
    ASSERT_TRUE(result.ok()) << result.error().toStdString();
    const std::vector<const config::CommandGrant*>& grants = *result;
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0]->window_patterns.front().text(), QStringLiteral("email-*"));
    // Compares addresses, not contents: the answer points into the table, so a returned grant is
    // valid as long as the check that owns it.
    EXPECT_EQ(grants[0], &program_check().table().at(QStringLiteral("mail_reveal"))[0]);
}

using Summary = std::pair<OriginKind, std::vector<std::string>>;

// Reduces grants to origin kind and window patterns, in their table order, so that they can be
// compared with literals. The remote URL pattern is left out and is checked separately in the
// table test.
std::vector<Summary> summarise(const std::vector<config::CommandGrant>& grants) {
    std::vector<Summary> summary;
    for (const config::CommandGrant& grant : grants) {
        std::vector<std::string> patterns;
        for (const config::GlobPattern& pattern : grant.window_patterns)
            patterns.push_back(pattern.text().toStdString());
        summary.emplace_back(grant.origin, patterns);
    }
    return summary;
}

TEST(CommandCheck, ResolvedTableIsTheProgramsGrantTable) {
    const OriginKind own = OriginKind::OwnPage;
    const OriginKind remote = OriginKind::Remote;
    // A viewer or sign-in command has one grant for own pages. A mailbox command has two, one for
    // each kind of origin, and both carry the same two window patterns.
    const std::vector<Summary> viewer = {{own, {"email-*"}}};
    const std::vector<Summary> mailbox = {{own, {"mail", "mail-*"}}, {remote, {"mail", "mail-*"}}};
    const std::vector<Summary> sign_in = {{own, {"mail"}}};
    // Listed in the table's key order, because the comparison below is between two sequences. A
    // new command has to be inserted at its sorted place, and the totals further down change with
    // it.
    const std::vector<std::pair<std::string, std::vector<Summary>>> expected = {
        {"email_save_attachment", viewer},
        {"email_view", viewer},
        {"mail_ask_each_download", mailbox},
        {"mail_choose_download_folder", mailbox},
        {"mail_download_folder", mailbox},
        {"mail_memory", mailbox},
        {"mail_notify", mailbox},
        {"mail_read_file", mailbox},
        {"mail_reload", mailbox},
        {"mail_reveal", {{own, {"email-*"}}, {own, {"mail", "mail-*"}}, {remote, {"mail", "mail-*"}}}},
        {"mail_take_files", mailbox},
        {"mail_unread", mailbox},
        {"page_log", mailbox},
        {"passkeys_here", mailbox},
        {"plugin:dialog|message", mailbox},
        {"plugin:event|listen", mailbox},
        {"plugin:event|unlisten", mailbox},
        {"sign_in_again", sign_in},
        {"sign_in_here", sign_in},
        {"sign_in_in_browser", mailbox},
    };

    const config::GrantTable& table = program_check().table();
    std::vector<std::pair<std::string, std::vector<Summary>>> actual;
    // The totals follow from the list: 15 mailbox commands with two grants, four commands with one
    // and mail_reveal with three make 37. Their patterns are 15 * 4 + 4 * 1 + 5 = 69.
    std::size_t grants = 0;
    std::size_t window_patterns = 0;
    // Holds addresses, so a pattern object shared by two grants would count once. The 15 mailbox
    // commands and mail_reveal have one remote grant each, which gives 16.
    std::set<const config::RemoteOrigin*> remote_origins;
    for (const auto& [key, list] : table) {
        actual.emplace_back(key.toStdString(), summarise(list));
        for (const config::CommandGrant& grant : list) {
            ++grants;
            window_patterns += grant.window_patterns.size();
            EXPECT_TRUE(grant.webview_patterns.empty());
            // The remote pattern is present exactly when the grant is for remote pages, so code
            // that handles a grant can rely on either field.
            EXPECT_EQ(grant.origin == OriginKind::Remote, grant.remote != nullptr);
            if (grant.remote) {
                EXPECT_EQ(grant.remote->pattern(), QStringLiteral("https://") + mail_host() + QStringLiteral("/*"));
                remote_origins.insert(grant.remote.get());
            }
        }
    }
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(table.size(), 20u);
    EXPECT_EQ(grants, 37u);
    EXPECT_EQ(window_patterns, 69u);
    EXPECT_EQ(remote_origins.size(), 16u);  // each remote grant has its own compiled pattern
    EXPECT_TRUE(program_check().denials().empty());
}

TEST(GlobPattern, MatchesWholeLabels) {
    // A pattern has to cover the whole label and respects case. A star may match nothing, so
    // "mail-*" accepts "mail-" but not "mail", which lacks the hyphen; "*-*-*" needs two hyphens
    // and "a-b" has one. A question mark takes exactly one character. "!" after the opening
    // bracket negates the set, and a "]" placed first in a set is an ordinary member, as in "[]]".
    const struct {
        const char* pattern;
        const char* label;
        bool matches;
    } cases[] = {
        {"mail", "mail", true},           {"mail", "Mail", false},         {"mail", "mail-1", false},
        {"mail-*", "mail-", true},        {"mail-*", "mail-27", true},     {"mail-*", "mail", false},
        {"mail-*", "email-1", false},     {"email-*", "email-1", true},    {"*", "", true},
        {"a*b*c", "aXbYc", true},         {"a*b", "aXbYc", false},         {"*-*-*", "a-b", false},
        {"m?il", "mail", true},           {"m?il", "mil", false},          {"mail-[0-9]", "mail-7", true},
        {"mail-[!0-9]", "mail-7", false}, {"mail-[!0-9]", "mail-x", true}, {"[]]", "]", true},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(config::GlobPattern(QString::fromLatin1(test.pattern)).matches(QString::fromLatin1(test.label)),
                  test.matches)
            << test.pattern << " against " << test.label;
    }
    // Validity can be asked without matching: a set that is not closed makes the pattern invalid,
    // while a star after a closed set is fine.
    EXPECT_FALSE(config::GlobPattern::is_valid(u"mail-[0-9"));
    EXPECT_TRUE(config::GlobPattern::is_valid(u"mail-[0-9]*"));
}

TEST(CommandCheckBuild, RefusesCapabilitiesThatDoNotResolve) {
    // The windows, remote and permissions arguments are inserted as raw JSON, so a case can pass a
    // value of the wrong type, such as a string where a list belongs. The identifier is put in
    // quotes here. The default name "test" serves the cases with a single capability.
    const auto capability = [](const char* windows, const char* remote, const char* permissions,
                               const char* identifier = "test") {
        return QByteArray(R"({"identifier":")") + identifier + R"(","windows":)" + windows +
               R"(,"local":true,"remote":{"urls":)" + remote + R"(},"permissions":)" + permissions + "}";
    };
    // Each case has one defect and the part of the error text that identifies it. The bad window
    // pattern and the repeated name come with empty permission lists, so they must be refused even
    // though they would grant nothing. The origin cases ask for a valid permission, which leaves
    // the URL as the reason for failure: plain http, a written port and a wildcard host are all
    // refused.
    const struct {
        const char* what;
        std::vector<QByteArray> documents;
        const char* error_part;
    } cases[] = {
        {"unknown permission", {capability(R"(["mail"])", "[]", R"(["allow-mail-fly"])")}, "allow-mail-fly"},
        {"unknown manifest", {capability(R"(["mail"])", "[]", R"(["core:nothing:allow-x"])")}, "core:nothing:allow-x"},
        {"not JSON", {QByteArray("{\"identifier\":")}, "not valid JSON"},
        {"no identifier", {QByteArray(R"({"windows":["mail"],"local":true,"permissions":[]})")}, "no identifier"},
        {"window pattern that does not compile", {capability(R"(["mail-[0"])", "[]", "[]")}, "mail-[0"},
        {"windows not a list", {capability(R"("mail")", "[]", "[]")}, "\"windows\""},
        {"http origin",
         {capability(R"(["mail"])", R"(["http://mail.zorvik.example/*"])", R"(["allow-mail-notify"])")},
         "http://mail.zorvik.example/*"},
        {"origin with a port",
         {capability(R"(["mail"])", R"(["https://mail.zorvik.example:8443/*"])", R"(["allow-mail-notify"])")},
         "https://mail.zorvik.example:8443/*"},
        {"wildcard host",
         {capability(R"(["mail"])", R"(["https://*.zorvik.example/*"])", R"(["allow-mail-notify"])")},
         "https://*.zorvik.example/*"},
        {"two capabilities of one name",
         {capability(R"(["mail"])", "[]", "[]", "twin"), capability(R"(["mail-*"])", "[]", "[]", "twin")},
         "twin"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        const framework::Result<config::CommandCheck> built = config::build_command_check(test.documents);
        EXPECT_FALSE(built.ok());
        // The error has to name the offending item, so that a broken capability can be found from
        // the message alone.
        EXPECT_TRUE(built.error().contains(QString::fromLatin1(test.error_part))) << built.error().toStdString();
    }
}

TEST(CommandCheckBuild, DenyingPermissionOverridesAGrant) {
    // The bare name refers to one of the app's own permissions, while the part before the colon in
    // "dialog:default" names the manifest to look in.
    const QByteArray allow =
        R"({"identifier":"a","windows":["mail"],"local":true,"permissions":["allow-mail-notify","dialog:default"]})";
    const QByteArray deny = R"({"identifier":"b","windows":["mail"],"local":true,"permissions":["deny-mail-notify"]})";
    // The grant and the denial come from different capabilities for the same window, so the denial
    // must work across documents and not just inside one.
    const framework::Result<config::CommandCheck> built = config::build_command_check({allow, deny});
    ASSERT_TRUE(built.ok()) << built.error().toStdString();
    // The denial removes mail_notify alone; the dialog command granted by the same capability
    // still passes below.
    EXPECT_FALSE(built->check(u"mail_notify", u"mail", PageOrigin::own_page()).ok());
    // A permission set expands to its permissions.
    EXPECT_TRUE(built->check(u"plugin:dialog|open", u"mail", PageOrigin::own_page()).ok());
}

}  // namespace
