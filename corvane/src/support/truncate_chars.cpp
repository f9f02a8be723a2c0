/*
 * Cuts a QString after a number of characters by walking its UTF-16 units and stepping over a
 * valid surrogate pair as one.
 */
#include "support/truncate_chars.h"

namespace support {

QString truncate_chars(const QString& text, qsizetype limit) {
    qsizetype characters = 0;
    qsizetype position = 0;
    const qsizetype length = text.size();
    while (position < length) {
        // A text of exactly limit characters ends the loop before this test is reached again, so
        // it gets no ellipsis.
        if (characters == limit) {
            return text.left(position) + QChar(0x2026);
        }
        const bool pair =
            text.at(position).isHighSurrogate() && position + 1 < length && text.at(position + 1).isLowSurrogate();
        position += pair ? 2 : 1;
        ++characters;
    }
    return text;
}

}  // namespace support
