#pragma once

// The application context: the whole build-time configuration of the program in
// one record, built once at start-up (on the context thread, see
// context_thread.h) and handed to the application. Nothing of it is read from a
// file at run time, and it never changes once built.

#include "framework/core/result.h"
#include "config/command_check.h"
#include "config/permissions.h"
#include "config/semantic_version.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>

namespace config {

enum class Switch { Off, On };

struct AppSettings {
    // No window is declared in the configuration: every window is made in code.
    Switch tray_icon = Switch::Off;
    // The framework's page API and the plug-ins' page scripts go into every page.
    Switch global_page_api = Switch::On;
};

struct SecuritySettings {
    std::optional<QString> content_security_policy;  // none, in release and development
    Switch freeze_prototype = Switch::Off;
    Switch asset_protocol = Switch::Off;
    // Pages talk to the program through the framework's ordinary channel.
    Switch page_isolation = Switch::Off;
};

struct AppConfig {
    QString product_name;  // "Zorvik Mail"
    QString version;       // "0.1.36"
    QString identifier;    // "io.zorvik.mail"
    AppSettings app;
    SecuritySettings security;
    QString front_end_folder;  // "dist"
    QStringList bundle_icons;  // paths relative to corvane/, in order
    // Plug-in name -> settings: "deep-link" and "updater". JSON objects keep
    // their keys in sorted order (QJsonObject does).
    std::map<QString, QJsonValue> plugins;
};

struct PackageInfo {
    QString name;  // "Zorvik Mail"
    SemanticVersion version{0, 0, 0};
    QString authors;  // empty
    QString description;
    QString package_name;  // "zorvik-corvane"
};

// RGBA pixels, 4 bytes a pixel (red first), rows top to bottom, no padding.
struct WindowIcon {
    QByteArray rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct PermissionAuthority {
    PermissionManifests manifests;
    CommandCheck commands;  // the resolved grant table; the denial table is empty
    // The program's own commands are checked also when its own pages call them.
    Switch check_own_pages = Switch::On;
};

struct AppContext {
    AppConfig config;
    PackageInfo package;
    std::optional<WindowIcon> default_window_icon;
    PermissionAuthority authority;
    // The start-up code adds the asset provider over the embedded pages and the
    // global page scripts here.
};

// Builds the context from the built-in values, or says which built-in value is
// broken — a version that is no semantic version, a capability that does not
// resolve; start-up runs it on the context thread and ends with exit code 101
// on a failure.
framework::Result<AppContext> build_app_context();

// The default window icon, from the icons embedded as Qt resources; nothing when
// they cannot be read.
std::optional<WindowIcon> load_default_window_icon();

// The configuration values of their own (used by build_app_context).
AppConfig build_app_config();
framework::Result<PackageInfo> build_package_info();  // fails on a bad version

}  // namespace config
