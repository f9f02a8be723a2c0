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
    struct Case {
        QByteArray text;
        bool valid;
    };
    const Case cases[] = {
        {" 12 ", true},
        {"\"x\"", true},
        {"null", true},
        {"\t\r\n[true, false, null, -0.5e+3, 0, 1E2, \"\"]\n", true},
        {R"({"a":{"b":[1,{"c":"\u00e9\"\\\/\b\f\n\r\t"}]},"d":[]})", true},
        {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", true},  // é € and an emoji
        {"{}", true},
        {"1, 2", false},
        {"]", false},
        {"", false},
        {"   ", false},
        {"[1,]", false},
        {"{\"a\":1,}", false},
        {"{\"a\" 1}", false},
        {"{1:2}", false},
        {"[1 2]", false},
        {"[", false},
        {"{\"a\":", false},
        {"01", false},
        {"1.", false},
        {"-", false},
        {"1e", false},
        {".5", false},
        {"+1", false},
        {"tru", false},
        {"nul", false},
        {"\"unterminated", false},
        {"\"a\nb\"", false},          // a raw line break in a string
        {"\"\\x\"", false},           // an unknown escape
        {"\"\\u12g4\"", false},       // a short \u escape
        {"\"\xff\"", false},          // not UTF-8
        {"\"\xc0\xaf\"", false},      // an overlong form
        {"\"\xed\xa0\x80\"", false},  // a surrogate
        {"\"\xc3\"", false},          // a sequence cut short
        {"[] []", false},
        {QByteArray("[1]\0", 4), false},
        {QByteArray(1024, '[') + QByteArray(1024, ']'), true},
        {QByteArray(1025, '[') + QByteArray(1025, ']'), false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text.left(80).toStdString());
        EXPECT_EQ(framework::is_json_value(test.text), test.valid);
    }
}
