#pragma once
// Per-user folders after the XDG base directory rules.

#include <QString>

#include <optional>

namespace framework {

struct AppIdentity {
    // Reverse-domain identifier, also the name of the configuration and cache
    // folders and of the single-instance socket (for example "org.example.app").
    QString identifier;
    // The product's name, also the name of the data folder ("Example App").
    QString product_name;
};

// Resolves the three folders from the environment; creates nothing. A folder
// is missing when neither its XDG variable (an absolute path) nor HOME is set.
struct ResolvedFolders {
    std::optional<QString> config;  // $XDG_CONFIG_HOME/<identifier>, default ~/.config/<identifier>
    std::optional<QString> data;    // $XDG_DATA_HOME/<product name>, default ~/.local/share/<product name>
    std::optional<QString> cache;   // $XDG_CACHE_HOME/<identifier>, default ~/.cache/<identifier>
};
ResolvedFolders resolve_user_folders(const AppIdentity& identity);

}  // namespace framework
