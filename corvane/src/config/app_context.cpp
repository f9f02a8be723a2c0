#include "config/app_context.h"

#include "config/identity.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>

#include <stdexcept>

namespace config {
namespace {

// A non-negative number without leading zeros.
std::optional<std::uint64_t> numeric_identifier(QStringView text) {
    if (text.isEmpty() || (text.size() > 1 && text.front() == u'0'))
        return std::nullopt;
    std::uint64_t value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const std::uint64_t digit = c.unicode() - u'0';
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones of a
// pre-release without leading zeros.
bool valid_identifiers(QStringView text, bool numeric_without_leading_zero) {
    if (text.isEmpty())
        return false;
    for (const QStringView part : text.split(u'.')) {
        if (part.isEmpty())
            return false;
        bool all_digits = true;
        for (const QChar c : part) {
            const bool digit = c >= u'0' && c <= u'9';
            const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-';
            if (!digit && !letter)
                return false;
            all_digits = all_digits && digit;
        }
        if (numeric_without_leading_zero && all_digits && part.size() > 1 && part.front() == u'0')
            return false;
    }
    return true;
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(QStringView text) {
    SemanticVersion version;
    if (const qsizetype plus = text.indexOf(u'+'); plus >= 0) {
        version.build_metadata = text.mid(plus + 1).toString();
        if (!valid_identifiers(version.build_metadata, false))
            return std::nullopt;
        text = text.left(plus);
    }
    if (const qsizetype dash = text.indexOf(u'-'); dash >= 0) {
        version.pre_release = text.mid(dash + 1).toString();
        if (!valid_identifiers(version.pre_release, true))
            return std::nullopt;
        text = text.left(dash);
    }
    const auto parts = text.split(u'.');
    if (parts.size() != 3)
        return std::nullopt;
    const auto major = numeric_identifier(parts[0]);
    const auto minor = numeric_identifier(parts[1]);
    const auto patch = numeric_identifier(parts[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

QString SemanticVersion::text() const {
    QString result = QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
    if (!pre_release.isEmpty())
        result += u'-' + pre_release;
    if (!build_metadata.isEmpty())
        result += u'+' + build_metadata;
    return result;
}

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

PackageInfo build_package_info() {
    PackageInfo package;
    package.name = product_name();
    const auto version = SemanticVersion::parse(version_text());
    if (!version)
        throw std::runtime_error("the package version \"" + version_text().toStdString() +
                                 "\" is not a semantic version");
    package.version = *version;
    package.description = QStringLiteral("The desktop form of the Zorvik web mail service at %1, running in a "
                                         "window of its own.")
                              .arg(mail_host());
    package.package_name = config::package_name();
    return package;
}

std::optional<WindowIcon> load_default_window_icon() {
    const QImage image(QStringLiteral(":/icons/128x128@2x.png"));
    if (image.isNull())
        return std::nullopt;
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    WindowIcon icon;
    icon.width = static_cast<std::uint32_t>(rgba.width());
    icon.height = static_cast<std::uint32_t>(rgba.height());
    const qsizetype row_bytes = qsizetype(icon.width) * 4;
    icon.rgba.reserve(row_bytes * icon.height);
    for (int row = 0; row < rgba.height(); ++row)
        icon.rgba.append(reinterpret_cast<const char*>(rgba.constScanLine(row)), row_bytes);
    return icon;
}

AppContext build_app_context() {
    AppContext context;
    context.config = build_app_config();
    context.default_window_icon = load_default_window_icon();
    context.package = build_package_info();
    context.authority.manifests = build_permission_manifests();
    CommandCheckBuild commands = build_command_check();
    if (!commands.ok())
        throw std::runtime_error(commands.error.toStdString());
    context.authority.commands = std::move(*commands.check);
    return context;
}

}  // namespace config
