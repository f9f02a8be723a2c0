/*
 * Turns one pattern text into a host and tests page URLs against it. parse_remote_origin_pattern()
 * checks the text, brings the host into ASCII form and creates the RemoteOrigin, whose matches()
 * then compares scheme, host and port. matches_text() parses its text first and hands the result
 * on to matches().
 */
#include "config/remote_origin.h"

#include "config/identity.h"
#include "framework/url/url.h"

namespace config {
namespace {

// Characters that would make the host part of the pattern something other than
// a literal host: URL Pattern syntax, authority delimiters, whitespace.
bool is_literal_host_character(QChar c) {
    if (c.unicode() < 0x80)
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
               c == u'.';
    // Characters outside ASCII pass here, spaces aside; QUrl encodes or rejects them in
    // parse_remote_origin_pattern().
    return !c.isSpace();
}

framework::Failure refuse(QStringView pattern, const char* reason) {
    return framework::fail(QStringLiteral("The remote origin pattern \"%1\" is not supported: %2.")
                               .arg(pattern.toString(), QString::fromLatin1(reason)));
}

}  // namespace

bool RemoteOrigin::matches(const QUrl& page) const {
    if (!page.isValid() || page.scheme() != u"https") return false;
    // The whole host is compared, so a subdomain of host_ does not match.
    if (framework::url::host(page) != host_) return false;
    return !framework::url::effective_port(page).has_value();
}

bool RemoteOrigin::matches_text(QStringView page) const {
    const auto parsed = framework::url::parse(page);
    return parsed && matches(*parsed);
}

framework::Result<std::shared_ptr<const RemoteOrigin>> parse_remote_origin_pattern(QStringView pattern) {
    static constexpr QStringView prefix = u"https://";
    static constexpr QStringView suffix = u"/*";
    if (!pattern.startsWith(prefix)) return refuse(pattern, "it must begin with \"https://\"");
    if (!pattern.endsWith(suffix) || pattern.size() < prefix.size() + suffix.size())
        return refuse(pattern, "it must end with the path \"/*\"");
    const QStringView host = pattern.mid(prefix.size(), pattern.size() - prefix.size() - suffix.size());
    if (host.isEmpty()) return refuse(pattern, "it names no host");
    for (const QChar c : host) {
        if (!is_literal_host_character(c))
            return refuse(pattern, "only a literal host may stand between \"https://\" and \"/*\"");
    }
    const QUrl url(QStringLiteral("https://") + host.toString() + u'/', QUrl::StrictMode);
    // FullyEncoded gives the ASCII form that matches() compares with; an invalid URL ends as an
    // empty host and is refused below.
    const QString ascii_host = url.isValid() ? url.host(QUrl::FullyEncoded) : QString();
    if (ascii_host.isEmpty()) return refuse(pattern, "its host is not a valid host name");
    // The constructor is private and open to this friend, so std::make_shared could not call it.
    return std::shared_ptr<const RemoteOrigin>(new RemoteOrigin(pattern.toString(), ascii_host));
}

QString mail_remote_origin_pattern() {
    return QStringLiteral("https://") + mail_host() + QStringLiteral("/*");
}

}  // namespace config
