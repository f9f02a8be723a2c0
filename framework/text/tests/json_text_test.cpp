#include "framework/text/json_text.h"

#include <gtest/gtest.h>

TEST(JsonText, StringsAreEscapedExactlyAsJsonRequires) {
    const QString text =
        QString::fromUtf8("a\"b\\c/d\b\t\n\f\r") + QChar(0x01) + QChar(0x1f) + QString::fromUtf8("é€😀") + QChar(0x7f);
    EXPECT_EQ(framework::json_string(text).toStdString(),
              "\"a\\\"b\\\\c/d\\b\\t\\n\\f\\r\\u0001\\u001f"
              "é€😀\x7f\"");
    EXPECT_EQ(framework::json_string(QString()), "\"\"");
}

TEST(JsonText, ValuesAreRecognisedWhole) {
    EXPECT_EQ(framework::json_string(QStringLiteral("a\"b\\c\n\t\x01/é")),
              QByteArray("\"a\\\"b\\\\c\\n\\t\\u0001/\xc3\xa9\""));
    EXPECT_TRUE(framework::is_json_value(" 12 "));
    EXPECT_TRUE(framework::is_json_value("\"x\""));
    EXPECT_TRUE(framework::is_json_value("null"));
    EXPECT_FALSE(framework::is_json_value("1, 2"));
    EXPECT_FALSE(framework::is_json_value("]"));
    EXPECT_FALSE(framework::is_json_value(""));
}
