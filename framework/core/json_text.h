#pragma once
// Small helpers for JSON written as text.

#include <QByteArray>
#include <QString>

namespace framework::detail {

// The text as a JSON string literal, quotes included.
QByteArray json_string(const QString& text);
// True when the text is one complete JSON value (white space around allowed).
bool is_json_value(const QByteArray& text);

}  // namespace framework::detail
