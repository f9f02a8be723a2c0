#pragma once

// Shortening a text to a number of characters.

#include <QString>

namespace support {

// Keeps the first `limit` characters (Unicode scalar values, so a surrogate
// pair counts once and is never split) and appends "…" when the text was
// longer. A lone surrogate counts as one character.
QString truncate_chars(const QString& text, qsizetype limit);

}  // namespace support
