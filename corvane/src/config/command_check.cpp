/*
 * Decides whether a page in a given window may call a command. build_command_check parses the
 * capability documents, expands their permissions into command keys through the manifests, and
 * files the grants of each capability under those keys, in one table for allowed and one for
 * denied commands. CommandCheck::check then looks the key up, keeps the grants whose origin and
 * labels fit, and lets a fitting denial win. Malformed documents, unknown permissions and bad
 * label patterns end the build with a reason instead of a partial table.
 */
#include "config/command_check.h"

#include "config/permissions.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <set>

namespace config {
namespace {

// Matches one "[...]" class at pattern[index] against `c`; moves `index` past the
// class. Returns nothing when the class is never closed.
std::optional<bool> match_class(QStringView pattern, qsizetype& index, QChar c) {
    // A leading ! or ^ turns the result round, and a ] straight after the opening counts as an
    // ordinary character, so []a] matches ] or a. [!a-c] refuses b and accepts d.
    qsizetype i = index + 1;
    bool negated = false;
    if (i < pattern.size() && (pattern[i] == u'!' || pattern[i] == u'^')) {
        negated = true;
        ++i;
    }
    bool matched = false;
    bool first = true;
    while (i < pattern.size() && (first || pattern[i] != u']')) {
        first = false;
        const QChar low = pattern[i];
        // A dash makes a range only with a character on both sides inside the class; in [a-] the
        // dash stands for itself.
        if (i + 2 < pattern.size() && pattern[i + 1] == u'-' && pattern[i + 2] != u']') {
            const QChar high = pattern[i + 2];
            if (low <= c && c <= high) matched = true;
            i += 3;
        } else {
            if (low == c) matched = true;
            ++i;
        }
    }
    if (i >= pattern.size()) return std::nullopt;
    index = i + 1;
    return matched != negated;
}

// Matches the whole text, case included, without recursion: on a mismatch it goes back to the last
// * alone. For a*bc against abbc, the * first takes nothing, c then fails on the second b, and the
// retry lets * take one b, after which bc fits.
bool glob_match(QStringView pattern, QStringView text) {
    qsizetype p = 0;
    qsizetype t = 0;
    qsizetype star = -1;      // position after the last "*" seen
    qsizetype star_text = 0;  // text position that "*" currently stops at
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = ++p;
            star_text = t;
            continue;
        }
        if (p < pattern.size()) {
            if (pattern[p] == u'?') {
                ++p;
                ++t;
                continue;
            }
            if (pattern[p] == u'[') {
                qsizetype next = p;
                const auto matched = match_class(pattern, next, text[t]);
                // An unclosed class cannot match whatever an earlier * takes, so no retry follows.
                if (!matched) return false;
                if (*matched) {
                    p = next;
                    ++t;
                    continue;
                }
            } else if (pattern[p] == text[t]) {
                ++p;
                ++t;
                continue;
            }
        }
        // A mismatch, or text left after the pattern's end, is final unless a * can take one more
        // character.
        if (star < 0) return false;
        p = star;
        t = ++star_text;
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

// An own-page grant never serves a remote page, nor the reverse. For own pages the address is not
// looked at, and a remote grant without a pattern fits nothing.
bool origin_fits(const CommandGrant& grant, const PageOrigin& origin) {
    if (grant.origin != origin.kind) return false;
    if (grant.origin == OriginKind::OwnPage) return true;
    return grant.remote && grant.remote->matches(origin.url);
}

// One fitting pattern of either kind is enough, so a window pattern covers the webviews in that
// window whatever their labels. Empty lists match nothing.
bool labels_match(const CommandGrant& grant, QStringView window_label, QStringView webview_label) {
    for (const GlobPattern& pattern : grant.webview_patterns) {
        if (pattern.matches(webview_label)) return true;
    }
    for (const GlobPattern& pattern : grant.window_patterns) {
        if (pattern.matches(window_label)) return true;
    }
    return false;
}

// The pointers lead into the table's own vectors, so they hold only while the table lives
// unchanged. An unknown command gives an empty result, as does a known one whose grants do not
// fit.
std::vector<const CommandGrant*> matching(const GrantTable& table, QStringView command_key, QStringView window_label,
                                          QStringView webview_label, const PageOrigin& origin) {
    std::vector<const CommandGrant*> found;
    const auto entry = table.find(command_key.toString());
    if (entry == table.end()) return found;
    for (const CommandGrant& grant : entry->second) {
        if (origin_fits(grant, origin) && labels_match(grant, window_label, webview_label)) found.push_back(&grant);
    }
    return found;
}

// One capability document after reading. Label patterns and remote URLs are still plain text;
// add_grants turns them into the patterns that the check uses.
struct Capability {
    QString identifier;
    QStringList windows;
    QStringList webviews;
    bool local = false;
    QStringList remote_urls;
    QStringList permissions;
};

// A list of texts under `key` (empty when the key is missing), or the reason
// the value is not a list of texts.
framework::Result<QStringList> text_list(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    // Only a missing key counts as empty; a JSON null is not undefined and is refused as no list.
    if (value.isUndefined()) return QStringList();
    if (!value.isArray()) return framework::fail(QStringLiteral("\"%1\" must be a list of texts").arg(key));
    QStringList texts;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString()) return framework::fail(QStringLiteral("\"%1\" must be a list of texts").arg(key));
        texts.append(item.toString());
    }
    return texts;
}

framework::Result<Capability> read_capability(const QByteArray& document) {
    QJsonParseError parse_error;
    const QJsonDocument json = QJsonDocument::fromJson(document, &parse_error);
    if (parse_error.error != QJsonParseError::NoError)
        return framework::fail(
            QStringLiteral("A capability file is not valid JSON: %1.").arg(parse_error.errorString()));
    if (!json.isObject()) return framework::fail(QStringLiteral("A capability file does not hold a JSON object."));
    const QJsonObject object = json.object();
    Capability capability;
    capability.identifier = object.value(QStringLiteral("identifier")).toString();
    if (capability.identifier.isEmpty())
        return framework::fail(QStringLiteral("A capability file names no identifier."));
    const auto fail = [&](const QString& reason) {
        return framework::fail(
            QStringLiteral("The capability \"%1\" is malformed: %2.").arg(capability.identifier, reason));
    };
    const auto windows = text_list(object, QStringLiteral("windows"));
    const auto webviews = text_list(object, QStringLiteral("webviews"));
    const auto permissions = text_list(object, QStringLiteral("permissions"));
    // With several malformed lists, the last of them is named.
    for (const auto* list : {&permissions, &webviews, &windows}) {
        if (!*list) return fail(list->error());
    }
    capability.windows = *windows;
    capability.webviews = *webviews;
    capability.permissions = *permissions;
    // Without a label pattern the grants would match no window at all, so the document is refused
    // here.
    if (capability.windows.isEmpty() && capability.webviews.isEmpty())
        return fail(QStringLiteral("it names no window"));
    for (const QString& pattern : capability.windows + capability.webviews) {
        if (!GlobPattern::is_valid(pattern))
            return fail(QStringLiteral("the label pattern \"%1\" does not compile").arg(pattern));
    }
    const QJsonValue local = object.value(QStringLiteral("local"));
    // A missing "local" is refused too, so each document has to say whether own pages are covered.
    if (!local.isBool()) return fail(QStringLiteral("\"local\" must be true or false"));
    capability.local = local.toBool();
    const QJsonValue remote = object.value(QStringLiteral("remote"));
    if (!remote.isUndefined()) {
        if (!remote.isObject()) return fail(QStringLiteral("\"remote\" must be an object"));
        const auto urls = text_list(remote.toObject(), QStringLiteral("urls"));
        if (!urls) return fail(QStringLiteral("under \"remote\": ") + urls.error());
        capability.remote_urls = *urls;
    }
    return capability;
}

// The commands a permission identifier allows and denies: "allow-x" of the
// program's manifest, "<manifest>:<permission>" of another, or a set's name.
bool resolve_permission(const PermissionManifests& manifests, const QString& identifier, std::set<QString>& allowed,
                        std::set<QString>& denied) {
    QString manifest_name = QString::fromLatin1(app_manifest_name);
    QString name = identifier;
    // Splits at the last colon: a:b:c is permission c of manifest a:b. Without a colon the
    // program's own manifest is meant.
    if (const qsizetype colon = identifier.lastIndexOf(u':'); colon >= 0) {
        manifest_name = identifier.left(colon);
        name = identifier.mid(colon + 1);
    }
    const auto manifest = manifests.find(manifest_name);
    if (manifest == manifests.end()) return false;
    // A permission is looked for before a set, so it wins when both have the name. The keys go
    // into a std::set, so a command reached in several ways is entered once.
    if (const auto permission = manifest->second.permissions.find(name);
        permission != manifest->second.permissions.end()) {
        for (const QString& command : permission->second.commands_allowed)
            allowed.insert(command_key(manifest_name, command));
        for (const QString& command : permission->second.commands_denied)
            denied.insert(command_key(manifest_name, command));
        return true;
    }
    if (const auto set = manifest->second.permission_sets.find(name); set != manifest->second.permission_sets.end()) {
        for (const QString& member : set->second.permissions) {
            // Members of another manifest's set are looked up in that same manifest, so its name
            // is put in front: member x in a set of m becomes m:x. Members of the program's own
            // sets pass as they stand. A member can itself be a set, which the recursion expands.
            const QString qualified =
                manifest_name == QLatin1StringView(app_manifest_name) ? member : manifest_name + u':' + member;
            if (!resolve_permission(manifests, qualified, allowed, denied)) return false;
        }
        return true;
    }
    return false;
}

std::vector<GlobPattern> compile(const QStringList& patterns) {
    std::vector<GlobPattern> compiled;
    for (const QString& pattern : patterns) compiled.emplace_back(pattern);
    return compiled;
}

// Appends the grants of `capability` for one command: the local grant first,
// then one per remote origin, each with its own compiled patterns.
framework::Status add_grants(std::vector<CommandGrant>& grants, const Capability& capability) {
    // A local capability with two remote URLs gives three grants. One with neither gives none, and
    // its commands stay refused unless another capability grants them.
    if (capability.local) {
        CommandGrant grant;
        grant.origin = OriginKind::OwnPage;
        grant.window_patterns = compile(capability.windows);
        grant.webview_patterns = compile(capability.webviews);
        grants.push_back(std::move(grant));
    }
    for (const QString& url : capability.remote_urls) {
        auto parsed = parse_remote_origin_pattern(url);
        if (!parsed) return framework::fail(parsed.error());
        CommandGrant grant;
        grant.origin = OriginKind::Remote;
        grant.remote = std::move(parsed).value();
        grant.window_patterns = compile(capability.windows);
        grant.webview_patterns = compile(capability.webviews);
        grants.push_back(std::move(grant));
    }
    return framework::Status::success();
}

}  // namespace

bool GlobPattern::matches(QStringView label) const {
    return glob_match(pattern_, label);
}

bool GlobPattern::is_valid(QStringView pattern) {
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == u'[') {
            qsizetype next = i;
            // Just whether the class closes matters here, so any character will do for the
            // comparison.
            if (!match_class(pattern, next, QChar())) return false;
            // next is already past the closing bracket, and the loop adds one again.
            i = next - 1;
        }
    }
    return true;
}

QString refusal_text(QStringView command_key) {
    return QStringLiteral("Command %1 not allowed by ACL").arg(command_key);
}

CheckResult CommandCheck::check(QStringView command_key, QStringView window_label, const PageOrigin& origin) const {
    return check(command_key, window_label, window_label, origin);
}

CheckResult CommandCheck::check(QStringView command_key, QStringView window_label, QStringView webview_label,
                                const PageOrigin& origin) const {
    std::vector<const CommandGrant*> grants;
    // Denials are looked up first and have the last word: with a command allowed for * and denied
    // for main, both for own pages, a call from main fails and one from another window passes. A
    // denial counts only where its own origin and labels fit.
    if (matching(denials_, command_key, window_label, webview_label, origin).empty())
        grants = matching(table_, command_key, window_label, webview_label, origin);
    // The text is the same for an unknown command, an unfitting window or origin, and a denial.
    if (grants.empty()) return framework::fail(refusal_text(command_key));
    return grants;
}

framework::Result<CommandCheck> build_command_check(const std::vector<QByteArray>& capability_documents) {
    // The sorted map makes the order of the grants independent of the order of the documents.
    // granting and denying point at its entries, which therefore have to stay in place until both
    // tables are built.
    std::map<QString, Capability> capabilities;  // in identifier order
    for (const QByteArray& document : capability_documents) {
        auto capability = read_capability(document);
        if (!capability) return framework::fail(capability.error());
        const QString identifier = capability->identifier;
        if (!capabilities.emplace(identifier, std::move(*capability)).second)
            return framework::fail(QStringLiteral("Two capabilities are named \"%1\".").arg(identifier));
    }

    const PermissionManifests manifests = build_permission_manifests();
    std::map<QString, std::vector<const Capability*>> granting;  // command key -> capabilities
    std::map<QString, std::vector<const Capability*>> denying;
    for (const auto& [identifier, capability] : capabilities) {
        std::set<QString> allowed;
        std::set<QString> denied;
        for (const QString& permission : capability.permissions) {
            if (!resolve_permission(manifests, permission, allowed, denied)) {
                return framework::fail(QStringLiteral("The capability \"%1\" names the unknown permission \"%2\".")
                                           .arg(identifier, permission));
            }
        }
        for (const QString& key : allowed) granting[key].push_back(&capability);
        for (const QString& key : denied) denying[key].push_back(&capability);
    }

    // Used for both tables, so denials get the same origin and label rules as grants. One remote
    // URL that does not parse ends the whole build.
    const auto build_table = [](const std::map<QString, std::vector<const Capability*>>& by_key,
                                GrantTable& table) -> framework::Status {
        for (const auto& [key, list] : by_key) {
            std::vector<CommandGrant> grants;
            for (const Capability* capability : list) {
                if (const framework::Status added = add_grants(grants, *capability); !added) return added;
            }
            table.insert_or_assign(key, std::move(grants));
        }
        return framework::Status::success();
    };
    GrantTable grants;
    GrantTable denials;
    if (const framework::Status built = build_table(granting, grants); !built) return framework::fail(built.error());
    if (const framework::Status built = build_table(denying, denials); !built) return framework::fail(built.error());
    return CommandCheck(std::move(grants), std::move(denials));
}

framework::Result<CommandCheck> build_command_check() {
    std::vector<QByteArray> documents;
    const QDir folder(QStringLiteral(":/capabilities"));
    // Sorted by name, so with several broken files the one reported is the same each time.
    for (const QString& name : folder.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return framework::fail(QStringLiteral("The capability file %1 could not be read.").arg(name));
        documents.push_back(file.readAll());
    }
    // No documents would give a table that refuses every command, so this is reported as a failure
    // instead.
    if (documents.empty()) return framework::fail(QStringLiteral("No capability file is embedded in the program."));
    return build_command_check(documents);
}

}  // namespace config
