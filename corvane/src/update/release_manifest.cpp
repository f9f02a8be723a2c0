/*
 * Turns the endpoint's JSON text into a release, or into a failure that names the field at fault.
 * The version is required and read first, then the optional notes and date, then the package
 * location. That location comes from the platforms object if there is one, otherwise from the top
 * level; the two forms are not mixed. Both ways end with an address and a signature that are set,
 * which the final step relies on.
 */
#include "update/release_manifest.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QString>
#include <QUrl>

namespace update {
namespace {

Failure wrong_type(std::string_view field, std::string_view expected) {
    return fail("invalid type for the `" + std::string(field) + "` field of the updater response: expected " +
                std::string(expected));
}

// A field that may be absent or null; any other value must be a string.
Result<std::optional<std::string>> optional_text(const QJsonObject& object, const QString& key,
                                                 std::string_view field) {
    const QJsonValue value = object.value(key);
    // Absent and null both give an empty optional inside a successful result, so callers test the
    // outer result for a wrong type and the inner one for a missing value. An empty string counts
    // as present.
    if (value.isUndefined() || value.isNull()) {
        return std::optional<std::string>();
    }
    if (!value.isString()) {
        return wrong_type(field, "a string");
    }
    return std::optional<std::string>(value.toString().toStdString());
}

std::string quoted_list(std::span<const std::string> keys) {
    std::string list = "[";
    for (const std::string& key : keys) {
        // The opening bracket makes the size 1, so a longer list already holds a key and needs a
        // separator. Two keys give ["a", "b"].
        if (list.size() > 1) {
            list += ", ";
        }
        list += '"' + key + '"';
    }
    return list + ']';
}

// The package address and signature of one release form: the top level of the
// manifest, or one entry of its "platforms" object.
struct PackageLocation {
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

// The prefix serves the failure texts alone: "platforms.linux-x86_64." makes a wrong type read as
// `platforms.linux-x86_64.url`, while the lookup uses the bare key.
Result<PackageLocation> read_location(const QJsonObject& object, std::string_view field_prefix) {
    auto url = optional_text(object, QStringLiteral("url"), std::string(field_prefix) + "url");
    if (!url) {
        return fail(url.error());
    }
    auto signature = optional_text(object, QStringLiteral("signature"), std::string(field_prefix) + "signature");
    if (!signature) {
        return fail(signature.error());
    }
    return PackageLocation{std::move(url).value(), std::move(signature).value()};
}

}  // namespace

Result<Release> read_release_manifest(std::string_view json, std::span<const std::string> platform_keys) {
    QJsonParseError parse_error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())), &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
        return fail(parse_error.errorString().toStdString() + " at offset " + std::to_string(parse_error.offset));
    }
    if (!document.isObject()) {
        return fail("invalid type for the updater response: expected a JSON object");
    }
    const QJsonObject manifest = document.object();

    const QJsonValue version_value = manifest.value(QStringLiteral("version"));
    // Unlike the optional fields, a null or absent version ends the reading, so it does not go
    // through the optional reader.
    if (version_value.isUndefined() || version_value.isNull()) {
        return fail("missing field `version` in the updater response");
    }
    if (!version_value.isString()) {
        return wrong_type("version", "a string");
    }
    const std::string version_text = version_value.toString().toStdString();
    std::optional<SemanticVersion> version = SemanticVersion::parse(version_text);
    if (!version) {
        return fail("the `version` field of the updater response is not a semantic version: " + version_text);
    }

    auto notes = optional_text(manifest, QStringLiteral("notes"), "notes");
    if (!notes) {
        return fail(notes.error());
    }
    auto publication_date = optional_text(manifest, QStringLiteral("pub_date"), "pub_date");
    if (!publication_date) {
        return fail(publication_date.error());
    }

    PackageLocation location;
    const QJsonValue platforms_value = manifest.value(QStringLiteral("platforms"));
    // A platforms object, even an empty one, decides the matter: a top-level address is then
    // ignored. A null value counts as absent and leads to the top level.
    if (!platforms_value.isUndefined() && !platforms_value.isNull()) {
        if (!platforms_value.isObject()) {
            return wrong_type("platforms", "an object");
        }
        const QJsonObject platforms = platforms_value.toObject();
        // The keys are tried in the caller's order, not the manifest's. With
        // "linux-x86_64-appimage" lacking a signature and "linux-x86_64" complete, the second is
        // taken. A value of the wrong type fails at once instead of falling through to the next
        // key.
        for (const std::string& key : platform_keys) {
            const QJsonValue entry = platforms.value(QString::fromStdString(key));
            if (entry.isUndefined() || entry.isNull()) {
                continue;
            }
            if (!entry.isObject()) {
                return wrong_type("platforms." + key, "an object");
            }
            auto candidate = read_location(entry.toObject(), "platforms." + key + ".");
            if (!candidate) {
                return fail(candidate.error());
            }
            // An entry is taken whole or not at all, so the address of one platform is not paired
            // with the signature of another.
            if (candidate->url && candidate->signature) {
                location = std::move(candidate).value();
                break;
            }
        }
        // Testing the address is enough, because the loop fills the location only when the
        // signature is set too.
        if (!location.url) {
            return fail("None of the fallback platforms `" + quoted_list(platform_keys) +
                        "` were found in the response `platforms` object");
        }
    } else {
        auto top_level = read_location(manifest, "");
        if (!top_level) {
            return fail(top_level.error());
        }
        location = std::move(top_level).value();
        if (!location.url) {
            return fail("the `url` field was not set on the updater response");
        }
        if (!location.signature) {
            return fail("the `signature` field was not set on the updater response");
        }
    }

    const QUrl url(QString::fromStdString(*location.url), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
        return fail("the `url` field of the updater response is not a valid address: " + *location.url);
    }

    // The version was parsed above and both location parts were checked on either path, so these
    // optionals hold values. Notes and date may still be empty.
    return Release{std::move(*version), std::move(*location.url), std::move(*location.signature),
                   std::move(notes).value(), std::move(publication_date).value()};
}

}  // namespace update
