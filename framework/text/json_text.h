#pragma once
// Small helpers for JSON written as text.

#include <QByteArray>
#include <QString>

namespace framework {

// The text as a compact JSON string literal, quotes included: quotation mark
// and backslash escaped, \b \t \n \f \r as short escapes, other characters
// below U+0020 as \u00xx (lower-case hex), everything else unchanged as UTF-8.
// Used for messages and events the program writes itself and for values
// placed in scripts.
QByteArray json_string(const QString& text);
// True when the text is one complete JSON value (white space around allowed),
// its strings valid UTF-8 and at most 1024 arrays and objects open at once.
// Reads the text without building the value.
bool is_json_value(const QByteArray& text);

}  // namespace framework
