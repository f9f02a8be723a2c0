#pragma once

#include <QByteArray>
#include <QString>

namespace shell {

// The text as a compact JSON string literal, quotes included: quotation mark
// and backslash escaped, \b \t \n \f \r as short escapes, other characters
// below U+0020 as \u00xx (lower-case hex), everything else unchanged as UTF-8.
// Used for replies the program writes itself and for values placed in scripts.
QByteArray json_string(const QString& text);

}  // namespace shell
