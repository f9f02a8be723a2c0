#pragma once

// Permission manifests: the permissions through which capabilities grant
// commands. The program's own manifest "__app-acl__" has, for each of its
// seventeen commands, "allow-<command>" and "deny-<command>" (underscores turned
// into dashes). The framework's facilities and plug-ins have manifests of their
// own; only the permissions the program can grant are listed in them.

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace config {

struct Permission {
    std::optional<std::uint64_t> version;
    QString identifier;
    std::optional<QString> description;  // never kept in the built program
    QStringList commands_allowed;
    QStringList commands_denied;
    std::optional<std::vector<QJsonValue>> scope_allowed;
    std::optional<std::vector<QJsonValue>> scope_denied;
    std::optional<QStringList> platforms;
};

struct PermissionSet {
    QString identifier;
    QString description;
    QStringList permissions;
};

struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<QString, Permission> permissions;
    std::map<QString, PermissionSet> permission_sets;
    std::optional<QJsonValue> global_scope_schema;
};

using PermissionManifests = std::map<QString, PermissionManifest>;

// Name of the program's own manifest.
inline constexpr char app_manifest_name[] = "__app-acl__";

// The program's seventeen commands, in byte order.
const QStringList& app_commands();

// The manifest "__app-acl__": 34 permissions, no default set, no sets.
PermissionManifest build_app_manifest();

// Every manifest: "__app-acl__" first, then the framework's ("core",
// "core:app", "core:event", ...) and the plug-ins' ("deep-link", "dialog",
// "updater", "window-state").
PermissionManifests build_permission_manifests();

// The command key a framework command is called by: "plugin:<facility>|<command>",
// where the facility of manifest "core:event" is "event" and of "dialog" is
// "dialog". The program's own commands are keyed by their names.
QString command_key(const QString& manifest_name, const QString& command);

}  // namespace config
