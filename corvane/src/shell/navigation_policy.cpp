/*
 * Decides where an address requested by a mailbox page goes: into the web view, out of the
 * program, or into a page download. The checks run in a fixed order and the first match decides,
 * with external opening as the last resort. A marked download passes twice: the first pass records
 * its address in Forced and returns a script, and the navigation that script starts finds the
 * record and goes through.
 */
#include "shell/navigation_policy.h"

#include <QStringList>

#include "framework/url/url.h"
#include "framework/text/json_text.h"

#ifndef ZORVIK_DATABASE_DOMAIN
#define ZORVIK_DATABASE_DOMAIN ""
#endif

namespace shell {

bool Forced::take(const QString& address) {
    const std::lock_guard lock(mutex_);
    // Test and removal are one step under the lock, so two windows cannot both use up the same
    // record.
    return addresses_.erase(address) > 0;
}

void Forced::insert(const QString& address) {
    const std::lock_guard lock(mutex_);
    addresses_.insert(address);
}

namespace {

constexpr QStringView fixed_hosts[] = {
    u"login.live.com",
    u"account.live.com",
    u"login.microsoftonline.com",
    u"login.microsoft.com",
    u"accounts.google.com",
    u"accounts.youtube.com",
    u"js.stripe.com",
    u"m.stripe.network",
    u"hooks.stripe.com",
    u"challenges.cloudflare.com",
};

constexpr QStringView google_accounts_prefix = u"accounts.google.";

bool is_country_code(QStringView part) {
    return part.size() == 2 && part[0] >= u'a' && part[0] <= u'z' && part[1] >= u'a' && part[1] <= u'z';
}

}  // namespace

bool HostAllowList::allows(QStringView host) const {
    if (!maker_domain.isEmpty()) {
        if (host == maker_domain) return true;
        if (host.startsWith(u"www.") && host.mid(4) == maker_domain) return true;
        if (host.startsWith(u"api.") && host.mid(4) == maker_domain) return true;
    }
    for (const QStringView fixed : fixed_hosts) {
        if (host == fixed) return true;
    }
    if (is_google_accounts_host(host)) return true;
    // For "example.net", "a.example.net" passes, while "example.net" itself and "badexample.net"
    // do not. The size test also keeps the index of the dot within the host.
    if (!database_domain.isEmpty() && host.size() > database_domain.size() + 1 && host.endsWith(database_domain) &&
        host[host.size() - database_domain.size() - 1] == u'.') {
        return true;
    }
    return false;
}

HostAllowList build_allow_list() {
    return HostAllowList{QStringLiteral(ZORVIK_MAKER_DOMAIN), QStringLiteral(ZORVIK_DATABASE_DOMAIN)};
}

bool is_google_accounts_host(QStringView host) {
    if (!host.startsWith(google_accounts_prefix)) return false;
    const auto parts = host.mid(google_accounts_prefix.size()).split(u'.');
    // "accounts.google.de" has one part left, "de", and passes; "accounts.google.com" leaves
    // "com", which is no country code, and is matched by the fixed list instead.
    if (parts.size() == 1) return is_country_code(parts[0]);
    if (parts.size() == 2) {
        return (parts[0] == u"com" || parts[0] == u"co") && is_country_code(parts[1]);
    }
    return false;
}

QString page_download_script(const QString& address) {
    return QStringLiteral("(()=>{const a=document.createElement('a');a.href=") +
           QString::fromUtf8(framework::json_string(address)) +
           QStringLiteral(";a.download='';document.body.appendChild(a);a.click();a.remove();})()");
}

NavigationDecision navigation_policy(const NavigationContext& context, Forced& forced, const QUrl& target,
                                     FrameKind frame) {
    using Kind = NavigationDecision::Kind;
    // Returning before the download check also keeps frames from adding or using up records in
    // forced.
    if (frame == FrameKind::sub_frame) return {Kind::allow, {}};

    const QUrl address = framework::url::normalized(target);
    const bool same = framework::url::same_host(address, context.home);

    if (same && framework::url::query_value(address, u"download") == QStringLiteral("1")) {
        // This text is the key of the record. Both passes must yield the same one, which is why
        // the address is normalized first.
        const QString text = framework::url::serialize(address);
        if (forced.take(text)) return {Kind::allow, {}};
        forced.insert(text);
        return {Kind::download_in_page, page_download_script(text)};
    }

    const QString scheme = address.scheme();
    const auto host = framework::url::host(address);
    if (scheme == u"blob" || scheme == u"data" || scheme == u"about") return {Kind::allow, {}};
    if (!context.local_origin.scheme.isEmpty() && scheme == context.local_origin.scheme) {
        return {Kind::allow, {}};
    }
    // An http address that is not the local origin goes on to the host rules below, as https does,
    // so a mail server reached over http stays in the window.
    if (scheme == u"http") {
        if (host && !context.local_origin.http_host.isEmpty() && *host == context.local_origin.http_host) {
            return {Kind::allow, {}};
        }
    } else if (scheme != u"https") {
        // Other schemes, such as mailto:, leave before the host is considered.
        return {Kind::open_externally, {}};
    }

    if (same) return {Kind::allow, {}};
    if (host && !host->isEmpty() && context.allow_list.allows(*host)) return {Kind::allow, {}};
    return {Kind::open_externally, {}};
}

std::optional<QUrl> new_window_policy(const QUrl& home, const QUrl& requested) {
    const QUrl address = framework::url::normalized(requested);
    if (framework::url::same_host(address, home)) return std::nullopt;
    return address;
}

}  // namespace shell
