/*
 * Turns a command's JSON arguments into typed C++ values, or into a rejection text that is ready
 * for the page. Each read method goes through lookup, which separates a bytes body, an absent key
 * and a found value; the method then checks the type and wraps the outcome with succeed or fail.
 * Numbers share one path: as_integer decides whether a JSON number counts as an integer, and
 * read_unsigned applies sign and range. Reading changes nothing, so keys may be read in any order
 * and more than once.
 */
#include "support/argument_reader.h"

#include <QJsonObject>
#include <QLocale>

#include <cmath>
#include <functional>
#include <limits>

namespace support {

namespace {

// A JSON number that is a whole value within 64 bits counts as an integer,
// as page scripts cannot tell 2 from 2.0.
struct IntegerValue {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

// Gives sign and magnitude apart, so one type spans -2^63 up to just below 2^64. A fraction, an
// infinity or NaN, and a number outside that span give nothing, and describe_json_value then words
// it as floating point. -0.0 is not below zero and counts as plain 0.
std::optional<IntegerValue> as_integer(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
    if (number < 0) {
        if (number < -9223372036854775808.0) return std::nullopt;
        // The double is good for the range test but rounds above 2^53: 9007199254740993 turns into
        // 9007199254740992. toInteger gives the stored integer when the value holds one.
        const qint64 exact = value.toInteger(static_cast<qint64>(number));
        // Negating -2^63 directly would overflow, so one is added first and given back after the
        // cast: -9223372036854775808 becomes -9223372036854775807, then 9223372036854775807, then
        // 9223372036854775808.
        return IntegerValue{true, static_cast<std::uint64_t>(-(exact + 1)) + 1};
    }
    if (number >= 18446744073709551616.0) return std::nullopt;
    if (number < 9223372036854775808.0) {
        return IntegerValue{false, static_cast<std::uint64_t>(value.toInteger(static_cast<qint64>(number)))};
    }
    return IntegerValue{false, static_cast<std::uint64_t>(number)};
}

QString describe_integer(const IntegerValue& integer) {
    const QString digits = QString::number(integer.magnitude);
    return QStringLiteral("integer `%1%2`").arg(integer.negative ? QStringLiteral("-") : QString(), digits);
}

template <typename Value>
ArgumentResult<Value> fail(QString text) {
    return ArgumentResult<Value>{std::nullopt, std::move(text)};
}

template <typename Value>
ArgumentResult<Value> succeed(Value value) {
    return ArgumentResult<Value>{std::move(value), QString()};
}

}  // namespace

QString describe_json_value(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Null:
            return QStringLiteral("null");
        case QJsonValue::Bool:
            return QStringLiteral("boolean `%1`").arg(value.toBool() ? "true" : "false");
        case QJsonValue::Double:
            if (const auto integer = as_integer(value)) return describe_integer(*integer);
            return QStringLiteral("floating point `%1`")
                .arg(QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest));
        case QJsonValue::String:
            return QStringLiteral("string \"%1\"").arg(value.toString());
        case QJsonValue::Array:
            return QStringLiteral("sequence");
        case QJsonValue::Object:
            return QStringLiteral("map");
        case QJsonValue::Undefined:
            break;
    }
    return QStringLiteral("unit value");
}

// The reader keeps a reference to the body, so the body must outlive it; a temporary passed here
// would be gone by the first read.
ArgumentReader::ArgumentReader(QString command, const ArgumentBody& body) : command_(std::move(command)), body_(body) {}

QString ArgumentReader::failure(const QString& key, const QString& detail) const {
    // One arg call fills all three places at once. With chained calls, a `%2` inside a page's
    // string, which reaches detail through describe_json_value, would be taken for a place to
    // fill.
    return QStringLiteral("invalid args `%1` for command `%2`: %3").arg(key, command_, detail);
}

QString ArgumentReader::missing(const QString& key) const {
    return failure(key, QStringLiteral("command %1 missing required key %2").arg(command_, key));
}

// There are three outcomes: a failure, a success holding an empty inner optional for an absent
// key, and a success holding the value. A key set to null is the third kind, so each caller
// decides what null means.
ArgumentResult<std::optional<QJsonValue>> ArgumentReader::lookup(const QString& key) const {
    if (std::holds_alternative<QByteArray>(body_)) {
        return fail<std::optional<QJsonValue>>(
            failure(key, QStringLiteral("command %1 expected a value for key %2 but the IPC call used a "
                                        "bytes payload")
                             .arg(command_, key)));
    }
    const QJsonValue& json = std::get<QJsonValue>(body_);
    if (!json.isObject()) return succeed<std::optional<QJsonValue>>(std::nullopt);
    const QJsonObject object = json.toObject();
    const auto found = object.constFind(key);
    if (found == object.constEnd()) return succeed<std::optional<QJsonValue>>(std::nullopt);
    return succeed<std::optional<QJsonValue>>(*found);
}

ArgumentResult<QString> ArgumentReader::text(const QString& key) const {
    auto found = lookup(key);
    if (!found.ok()) return fail<QString>(found.failure);
    // Null passes this test, as the key is present, and is rejected below as `invalid type: null`.
    if (!*found.value) return fail<QString>(missing(key));
    const QJsonValue& value = **found.value;
    if (!value.isString()) {
        return fail<QString>(
            failure(key, QStringLiteral("invalid type: %1, expected a string").arg(describe_json_value(value))));
    }
    return succeed(value.toString());
}

ArgumentResult<std::optional<QString>> ArgumentReader::optional_text(const QString& key) const {
    auto found = lookup(key);
    if (!found.ok()) return fail<std::optional<QString>>(found.failure);
    // The absent case must be tested first, since value() on the empty inner optional would throw.
    if (!*found.value || found.value->value().isNull()) {
        return succeed<std::optional<QString>>(std::nullopt);
    }
    const QJsonValue& value = **found.value;
    if (!value.isString()) {
        return fail<std::optional<QString>>(
            failure(key, QStringLiteral("invalid type: %1, expected a string").arg(describe_json_value(value))));
    }
    return succeed<std::optional<QString>>(value.toString());
}

namespace {

template <typename Unsigned>
ArgumentResult<Unsigned> read_unsigned(const std::optional<QJsonValue>& found, const QString& expected,
                                       const std::function<QString(const QString&)>& detail_failure,
                                       const QString& missing_text) {
    // missing_text is already the whole rejection, while the other two texts are details that
    // detail_failure still has to wrap.
    if (!found) return fail<Unsigned>(missing_text);
    const QJsonValue& value = *found;
    const auto integer = as_integer(value);
    if (!integer) {
        return fail<Unsigned>(
            detail_failure(QStringLiteral("invalid type: %1, expected %2").arg(describe_json_value(value), expected)));
    }
    // A whole number out of range is an invalid value, not an invalid type: for 32 bits 4294967295
    // passes and 4294967296 fails. For std::uint64_t the magnitude cannot exceed the maximum, so
    // the sign alone decides.
    if (integer->negative || integer->magnitude > std::numeric_limits<Unsigned>::max()) {
        return fail<Unsigned>(
            detail_failure(QStringLiteral("invalid value: %1, expected %2").arg(describe_integer(*integer), expected)));
    }
    return succeed(static_cast<Unsigned>(integer->magnitude));
}

}  // namespace

ArgumentResult<std::uint32_t> ArgumentReader::count(const QString& key) const {
    auto found = lookup(key);
    if (!found.ok()) return fail<std::uint32_t>(found.failure);
    return read_unsigned<std::uint32_t>(
        *found.value, QStringLiteral("an integer from 0 to 4294967295"),
        [&](const QString& detail) { return failure(key, detail); }, missing(key));
}

ArgumentResult<std::uint64_t> ArgumentReader::index(const QString& key) const {
    auto found = lookup(key);
    if (!found.ok()) return fail<std::uint64_t>(found.failure);
    return read_unsigned<std::uint64_t>(
        *found.value, QStringLiteral("a non-negative integer"),
        [&](const QString& detail) { return failure(key, detail); }, missing(key));
}

ArgumentResult<std::optional<bool>> ArgumentReader::optional_flag(const QString& key) const {
    auto found = lookup(key);
    if (!found.ok()) return fail<std::optional<bool>>(found.failure);
    if (!*found.value || found.value->value().isNull()) {
        return succeed<std::optional<bool>>(std::nullopt);
    }
    const QJsonValue& value = **found.value;
    if (!value.isBool()) {
        return fail<std::optional<bool>>(
            failure(key, QStringLiteral("invalid type: %1, expected a boolean").arg(describe_json_value(value))));
    }
    return succeed<std::optional<bool>>(value.toBool());
}

}  // namespace support
