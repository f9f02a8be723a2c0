#pragma once

// Which window and page may call which command.
//
// Three capabilities (corvane/capabilities/*.json, embedded at build time) grant
// permissions to windows by label pattern and to pages by origin. They are
// resolved once, at start-up, into the grant table: for every command key the
// list of grants that admit it. The check of one call looks the key up and keeps
// the grants whose origin fits the call and whose window pattern matches the
// calling window's label; a call with no grant left is refused with
// "Command <key> not allowed by ACL". The table is the whole policy.
//
// Command keys: the program's own commands by name ("mail_notify"), the
// framework's as "plugin:<facility>|<command>" ("plugin:event|listen").

#include "framework/core/result.h"
#include "config/remote_origin.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace config {

// A window-label glob: "*" any run of characters (also none), "?" exactly one
// character, "[...]" one character of a class ("[!...]" negated); any other
// character only itself, case-sensitive; the whole label must match.
class GlobPattern {
public:
    explicit GlobPattern(QString pattern) : pattern_(std::move(pattern)) {}
    const QString& text() const { return pattern_; }
    bool matches(QStringView label) const;
    // False when a "[" class is never closed.
    static bool is_valid(QStringView pattern);

private:
    QString pattern_;
};

enum class OriginKind { OwnPage, Remote };

// Where a calling page came from: one of our own pages (the framework's local
// origin of the embedded pages), or a remote page with its full URL.
struct PageOrigin {
    OriginKind kind = OriginKind::OwnPage;
    QUrl url;  // the page's URL when kind is Remote

    static PageOrigin own_page() { return {OriginKind::OwnPage, {}}; }
    static PageOrigin remote(QUrl page_url) { return {OriginKind::Remote, std::move(page_url)}; }
};

// One grant of a command (or, in the denial table, one denial).
struct CommandGrant {
    OriginKind origin = OriginKind::OwnPage;
    std::shared_ptr<const RemoteOrigin> remote;  // set exactly when origin is Remote
    std::vector<GlobPattern> window_patterns;    // in the capability's order
    std::vector<GlobPattern> webview_patterns;   // empty in every capability of the program
};

// Ordered by command key; each list in table order.
using GrantTable = std::map<QString, std::vector<CommandGrant>>;

// The answer to one call: the matching grants, never empty (pointers into the
// table, which outlives the answer), or the refusal text.
using CheckResult = framework::Result<std::vector<const CommandGrant*>>;

// "Command <key> not allowed by ACL".
QString refusal_text(QStringView command_key);

class CommandCheck {
public:
    CommandCheck() = default;
    explicit CommandCheck(GrantTable grants, GrantTable denials = {})
        : table_(std::move(grants)), denials_(std::move(denials)) {}

    // The check of one call. The web-view label is that of the calling web view;
    // every capability of the program leaves its web-view patterns empty, so the
    // window label decides.
    CheckResult check(QStringView command_key, QStringView window_label, const PageOrigin& origin) const;
    CheckResult check(QStringView command_key, QStringView window_label, QStringView webview_label,
                      const PageOrigin& origin) const;

    const GrantTable& table() const { return table_; }
    // Commands refused by a "deny-" permission; empty for the program's capabilities.
    const GrantTable& denials() const { return denials_; }

private:
    GrantTable table_;
    GrantTable denials_;
};

// Either the resolved check or the reason the capabilities could not be resolved
// (an unknown permission, a malformed capability file, a remote origin that does
// not compile). A failure stops start-up.
// Resolves the capability files embedded in the program.
framework::Result<CommandCheck> build_command_check();

// Resolves capability documents given as JSON texts (one capability each), in
// any order; grants follow the order of the capabilities' identifiers.
framework::Result<CommandCheck> build_command_check(const std::vector<QByteArray>& capability_documents);

}  // namespace config
