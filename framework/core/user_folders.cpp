/*
 * Builds each per-user folder from a base read from the environment and a name from the identity.
 * The variables are read anew on every call, and a missing base or an empty name leaves just that
 * folder unset.
 */
#include "framework/core/user_folders.h"

#include <QDir>
#include <QProcessEnvironment>

namespace framework {
namespace {

// $variable when it holds an absolute path (the XDG rule: relative values are
// ignored), else $HOME followed by the fallback.
std::optional<QString> base_folder(const char* variable, const QString& home_fallback) {
    const QString value = qEnvironmentVariable(variable);
    // Cleaning drops a trailing slash: /tmp/c/ with the name a.b becomes /tmp/c/a.b, not
    // /tmp/c//a.b.
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) return std::nullopt;
    return QDir::cleanPath(home + QLatin1Char('/') + home_fallback);
}

std::optional<QString> inside(const std::optional<QString>& base, const QString& name) {
    // An empty name would otherwise give the shared base folder itself.
    if (!base || name.isEmpty()) return std::nullopt;
    return *base + QLatin1Char('/') + name;
}

}  // namespace

ResolvedFolders resolve_user_folders(const AppIdentity& identity) {
    ResolvedFolders folders;
    folders.config = inside(base_folder("XDG_CONFIG_HOME", QStringLiteral(".config")), identity.identifier);
    folders.data = inside(base_folder("XDG_DATA_HOME", QStringLiteral(".local/share")), identity.product_name);
    folders.cache = inside(base_folder("XDG_CACHE_HOME", QStringLiteral(".cache")), identity.identifier);
    return folders;
}

}  // namespace framework
