/*
 * Builds the tables that tie permission names to commands, and the keys that identify commands.
 * build_permission_manifests() puts one manifest per facility into a map, taking the program's own
 * from build_app_manifest() and the others from framework_manifest(); both derive permission names
 * from command names in the same way. The manifests are rebuilt on each call, while the command
 * list is made once.
 */
#include "config/permissions.h"

namespace config {
namespace {

// Fills only the name and the two command lists; version, description, scopes and platforms stay
// unset.
Permission make_permission(const QString& identifier, QStringList allowed, QStringList denied) {
    Permission permission;
    permission.identifier = identifier;
    permission.commands_allowed = std::move(allowed);
    permission.commands_denied = std::move(denied);
    return permission;
}

// A framework manifest: an allow and a deny permission per command, and the
// default set allowing `defaults`.
PermissionManifest framework_manifest(const QStringList& commands, const QStringList& defaults) {
    PermissionManifest manifest;
    for (const QString& command : commands) {
        QString kebab = command;
        kebab.replace(u'_', u'-');
        const QString allow = QStringLiteral("allow-") + kebab;
        const QString deny = QStringLiteral("deny-") + kebab;
        // The name has dashes but the command keeps its underscores: "emit_to" gives
        // "allow-emit-to", which allows "emit_to".
        manifest.permissions.insert_or_assign(allow, make_permission(allow, {command}, {}));
        manifest.permissions.insert_or_assign(deny, make_permission(deny, {}, {command}));
    }
    PermissionSet set;
    set.identifier = QStringLiteral("default");
    // Each default must also be in `commands`, or the set would name a permission that this
    // manifest does not define.
    for (const QString& command : defaults) {
        QString kebab = command;
        kebab.replace(u'_', u'-');
        set.permissions.append(QStringLiteral("allow-") + kebab);
    }
    manifest.default_set = set;
    // The default set is kept twice, on its own and under "default" among the sets, so a change
    // must reach both copies.
    manifest.permission_sets.insert_or_assign(set.identifier, set);
    return manifest;
}

}  // namespace

const QStringList& app_commands() {
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid. A name added here gets its allow and deny permissions from build_app_manifest()
    // without further change.
    static const QStringList commands = {
        QStringLiteral("email_save_attachment"),
        QStringLiteral("email_view"),
        QStringLiteral("mail_ask_each_download"),
        QStringLiteral("mail_choose_download_folder"),
        QStringLiteral("mail_download_folder"),
        QStringLiteral("mail_memory"),
        QStringLiteral("mail_notify"),
        QStringLiteral("mail_read_file"),
        QStringLiteral("mail_reload"),
        QStringLiteral("mail_reveal"),
        QStringLiteral("mail_take_files"),
        QStringLiteral("mail_unread"),
        QStringLiteral("page_log"),
        QStringLiteral("passkeys_here"),
        QStringLiteral("sign_in_again"),
        QStringLiteral("sign_in_here"),
        QStringLiteral("sign_in_in_browser"),
    };
    return commands;
}

PermissionManifest build_app_manifest() {
    PermissionManifest manifest;
    for (const QString& command : app_commands()) {
        QString kebab = command;
        kebab.replace(u'_', u'-');
        const QString identifier = QStringLiteral("allow-") + kebab;
        manifest.permissions.insert_or_assign(identifier, make_permission(identifier, {command}, {}));
    }
    for (const QString& command : app_commands()) {
        QString kebab = command;
        kebab.replace(u'_', u'-');
        const QString identifier = QStringLiteral("deny-") + kebab;
        manifest.permissions.insert_or_assign(identifier, make_permission(identifier, {}, {command}));
    }
    return manifest;
}

PermissionManifests build_permission_manifests() {
    PermissionManifests manifests;
    manifests.insert_or_assign(QString::fromLatin1(app_manifest_name), build_app_manifest());
    // The framework's facilities. Only the event facility and the dialog plug-in
    // have commands a page of the program may be granted; the others keep an
    // empty default set.
    for (const char* name : {"core", "core:app", "core:image", "core:menu", "core:path", "core:resources", "core:tray",
                             "core:webview", "core:window", "deep-link", "updater", "window-state"}) {
        // With both lists empty the manifest still has a "default" set, which names no
        // permissions.
        manifests.insert_or_assign(QString::fromLatin1(name), framework_manifest({}, {}));
    }
    manifests.insert_or_assign(
        QStringLiteral("core:event"),
        framework_manifest(
            {QStringLiteral("emit"), QStringLiteral("emit_to"), QStringLiteral("listen"), QStringLiteral("unlisten")},
            {QStringLiteral("listen"), QStringLiteral("unlisten"), QStringLiteral("emit"), QStringLiteral("emit_to")}));
    PermissionManifest dialog =
        framework_manifest({QStringLiteral("message"), QStringLiteral("open"), QStringLiteral("save")},
                           {QStringLiteral("message"), QStringLiteral("open"), QStringLiteral("save")});
    // Ask and confirm dialogs are served by the message command too.
    for (const char* alias : {"ask", "confirm"}) {
        // "allow-ask" and "allow-confirm" therefore allow the same command as "allow-message", and
        // denying either one denies the message command as a whole.
        const QString allow = QStringLiteral("allow-") + QString::fromLatin1(alias);
        const QString deny = QStringLiteral("deny-") + QString::fromLatin1(alias);
        dialog.permissions.insert_or_assign(allow, make_permission(allow, {QStringLiteral("message")}, {}));
        dialog.permissions.insert_or_assign(deny, make_permission(deny, {}, {QStringLiteral("message")}));
    }
    // The move empties `dialog`, so it has to follow the loop that adds the aliases.
    manifests.insert_or_assign(QStringLiteral("dialog"), std::move(dialog));
    return manifests;
}

QString command_key(const QString& manifest_name, const QString& command) {
    if (manifest_name == QLatin1StringView(app_manifest_name)) return command;
    QString facility = manifest_name;
    // Cuts the five characters of "core:", so "core:event" with "listen" gives
    // "plugin:event|listen". Plain "core" lacks the colon and stays whole.
    if (facility.startsWith(QStringLiteral("core:"))) facility = facility.mid(5);
    return QStringLiteral("plugin:") + facility + u'|' + command;
}

}  // namespace config
