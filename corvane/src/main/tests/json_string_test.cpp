/*
 * Control characters, quotes and backslashes are escaped; slash, non-ASCII text and 0x7f pass
 * through.
 */
#include "json_string.h"

#include <gtest/gtest.h>

TEST(JsonString, EscapesExactlyWhatJsonRequires) {
  const QString text = QString::fromUtf8("a\"b\\c/d\b\t\n\f\r") + QChar(0x01) + QChar(0x1f) +
                       QString::fromUtf8("é€😀") + QChar(0x7f);
  EXPECT_EQ(shell::json_string(text).toStdString(),
            "\"a\\\"b\\\\c/d\\b\\t\\n\\f\\r\\u0001\\u001f"
            "é€😀\x7f\"");
  // A null QString gives an empty JSON string, not null.
  EXPECT_EQ(shell::json_string(QString()), "\"\"");
}
