#pragma once

// Reading a command's arguments from the page's call, with the rejection
// texts for arguments that are missing or of the wrong type.

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace support {

// What a page handed over as a command's arguments: a JSON value (normally an
// object keyed by argument name) or raw bytes.
using ArgumentBody = std::variant<QJsonValue, QByteArray>;

// A value read from the body, or the whole rejection text for the page:
// "invalid args `<key>` for command `<command>`: <detail>".
template <typename Value>
struct ArgumentResult {
    std::optional<Value> value;
    QString failure;

    bool ok() const { return value.has_value(); }
};

// Reads one declared argument by its exact key. Required kinds fail on an
// absent key or null; optional kinds answer "none" for both.
class ArgumentReader {
public:
    ArgumentReader(QString command, const ArgumentBody& body);

    ArgumentResult<QString> text(const QString& key) const;
    ArgumentResult<std::optional<QString>> optional_text(const QString& key) const;
    ArgumentResult<std::uint32_t> count(const QString& key) const;
    ArgumentResult<std::uint64_t> index(const QString& key) const;
    ArgumentResult<std::optional<bool>> optional_flag(const QString& key) const;

private:
    // The value under the key; nothing when the key is absent or the body is
    // JSON but not an object. Fails for a bytes body.
    ArgumentResult<std::optional<QJsonValue>> lookup(const QString& key) const;
    QString failure(const QString& key, const QString& detail) const;
    QString missing(const QString& key) const;

    QString command_;
    const ArgumentBody& body_;
};

// How the JSON reader describes a value it did not expect ("null",
// "integer `-1`", "floating point `2.5`", "string \"x\"", "sequence", "map").
QString describe_json_value(const QJsonValue& value);

}  // namespace support
