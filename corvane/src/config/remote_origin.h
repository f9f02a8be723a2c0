#pragma once

// The remote origin of the mailbox windows' capability: the pages of the maker's
// mail web application, written as a URL pattern "https://" + mail host + "/*".
//
// The matcher is our own and supports that one form only, with the effective
// component patterns a URL Pattern implementation gives it: protocol "https",
// hostname the mail host as literal text, port empty (no port, or 443 which URL
// parsing removes), and any user name, password, path, query and fragment. Every
// other pattern text is refused, so a changed capability file stops start-up
// instead of silently admitting more than intended.

#include "framework/core/result.h"

#include <QString>
#include <QStringView>
#include <QUrl>

#include <memory>
#include <utility>

namespace config {

class RemoteOrigin;
framework::Result<std::shared_ptr<const RemoteOrigin>> parse_remote_origin_pattern(QStringView pattern);

class RemoteOrigin {
public:
    // The pattern text as written in the capability.
    const QString& pattern() const { return pattern_; }
    // The host the pattern names, in ASCII (punycode) lower-case form.
    const QString& host() const { return host_; }

    // Whether a page URL matches. The URL must already be parsed as the URL
    // Standard does (see framework::url::parse); web-engine page URLs are.
    bool matches(const QUrl& page) const;
    // Parses `page` with framework::url::parse first; text that does not parse
    // matches nothing.
    bool matches_text(QStringView page) const;

private:
    friend framework::Result<std::shared_ptr<const RemoteOrigin>> parse_remote_origin_pattern(QStringView pattern);
    RemoteOrigin(QString pattern, QString host) : pattern_(std::move(pattern)), host_(std::move(host)) {}

    QString pattern_;
    QString host_;
};

// Compiles "https://" + host + "/*" into the origin (never null). Any other form
// (another scheme, a port, user information, another path, a query, a fragment,
// pattern syntax in the host, an invalid host) is a failure with a text naming
// the pattern.
framework::Result<std::shared_ptr<const RemoteOrigin>> parse_remote_origin_pattern(QStringView pattern);

// The program's own pattern text: "https://" + the built-in mail host + "/*".
QString mail_remote_origin_pattern();

}  // namespace config
