/*
 * Turns the loaded application configuration into release check settings, failing when there is no
 * endpoint or the version does not parse.
 */
#include "update/updater_settings.h"

#include "config/app_context.h"
#include "config/identity.h"

#include <QJsonArray>
#include <QJsonObject>

namespace update {

Result<UpdaterSettings> updater_settings_from(const config::AppContext& context) {
    const auto section = context.config.plugins.find(QStringLiteral("updater"));
    // A missing section, or one that is not an object, becomes an empty object and so ends in the
    // no-endpoint failure below.
    const QJsonObject updater = section == context.config.plugins.end() ? QJsonObject() : section->second.toObject();
    const QJsonArray endpoints = updater.value(QStringLiteral("endpoints")).toArray();
    // An entry that is not a string reads as empty and fails too; later entries are not tried.
    const QString endpoint = endpoints.isEmpty() ? QString() : endpoints.first().toString();
    if (endpoint.isEmpty()) {
        return fail(no_endpoint_text);
    }
    const std::string version_text = context.package.version.text();
    std::optional<SemanticVersion> running_version = SemanticVersion::parse(version_text);
    if (!running_version) {
        return fail("The program's version " + version_text + " is not a semantic version.");
    }
    return UpdaterSettings{endpoint.toStdString(), updater.value(QStringLiteral("pubkey")).toString().toStdString(),
                           std::move(*running_version), config::update_target().toStdString(),
                           config::update_arch().toStdString()};
}

}  // namespace update
