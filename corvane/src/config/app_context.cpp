/*
 * Gathers the program's built-in values into one AppContext, in the order configuration, icon,
 * package, permissions, command check. build_app_context calls the other builders and stops at the
 * first failure. The version text goes into the configuration unchecked, and build_package_info is
 * what parses it. A missing icon is no failure: the context is then built without one.
 */
#include "config/app_context.h"

#include "config/identity.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>

#include <stdexcept>

namespace config {
AppConfig build_app_config() {
    AppConfig config;
    config.product_name = product_name();
    config.version = version_text();
    config.identifier = identifier();
    config.front_end_folder = QStringLiteral("dist");
    // PNG icons only: the .icns and .ico bundles of other systems have no use here.
    config.bundle_icons = {QStringLiteral("icons/32x32.png"), QStringLiteral("icons/128x128.png"),
                           QStringLiteral("icons/128x128@2x.png")};

    const QJsonObject deep_link{
        {QStringLiteral("desktop"), QJsonObject{{QStringLiteral("schemes"), QJsonArray{QStringLiteral("mailto")}}}}};
    config.plugins.insert_or_assign(QStringLiteral("deep-link"), deep_link);

    const QJsonObject updater{
        {QStringLiteral("endpoints"), QJsonArray{update_endpoint_template()}},
        {QStringLiteral("pubkey"), updater_pubkey()},
        {QStringLiteral("windows"), QJsonObject{{QStringLiteral("installMode"), QStringLiteral("passive")}}},
    };
    config.plugins.insert_or_assign(QStringLiteral("updater"), updater);
    return config;
}

framework::Result<PackageInfo> build_package_info() {
    PackageInfo package;
    package.name = product_name();
    const auto version = SemanticVersion::parse(version_text().toStdString());
    // Without this stop the record would keep its default version 0.0.0.
    if (!version)
        return framework::fail(
            QStringLiteral("the package version \"%1\" is not a semantic version").arg(version_text()));
    package.version = *version;
    package.description = QStringLiteral(
                              "The desktop form of the Zorvik web mail service at %1, running in a "
                              "window of its own.")
                              .arg(mail_host());
    package.package_name = config::package_name();
    return package;
}

std::optional<WindowIcon> load_default_window_icon() {
    const QImage image(QStringLiteral(":/icons/128x128@2x.png"));
    if (image.isNull()) return std::nullopt;
    // The fixed format puts the bytes in the order red, green, blue, alpha however the PNG was
    // stored, as WindowIcon requires.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    WindowIcon icon;
    icon.width = static_cast<std::uint32_t>(rgba.width());
    icon.height = static_cast<std::uint32_t>(rgba.height());
    // Widened before multiplying, so the byte counts here and in reserve are computed in
    // qsizetype; a width of 256 gives rows of 1024 bytes.
    const qsizetype row_bytes = qsizetype(icon.width) * 4;
    icon.rgba.reserve(row_bytes * icon.height);
    // Copying row by row keeps any line padding of the image out of the result.
    for (int row = 0; row < rgba.height(); ++row)
        icon.rgba.append(reinterpret_cast<const char*>(rgba.constScanLine(row)), row_bytes);
    return icon;
}

framework::Result<AppContext> build_app_context() {
    AppContext context;
    context.config = build_app_config();
    context.default_window_icon = load_default_window_icon();
    auto package = build_package_info();
    // The package comes before the command check, so with both broken the version is the one
    // reported.
    if (!package) return framework::fail(package.error());
    context.package = std::move(*package);
    context.authority.manifests = build_permission_manifests();
    auto commands = build_command_check();
    if (!commands) return framework::fail(commands.error());
    context.authority.commands = std::move(commands.value());
    return context;
}

}  // namespace config
