/*
 * Checks the argument reader against JSON bodies and a bytes body, comparing the exact text that a
 * page would get. The first test runs a table: each row is parsed by json, read by the method its
 * kind selects, printed as text and compared with either the expected value or the expected
 * failure. The second test covers bytes, which the JSON table cannot express. The reader holds its
 * body by reference, so both tests keep the body in a variable beside it.
 */
#include "support/argument_reader.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

using support::ArgumentBody;
using support::ArgumentReader;

namespace {

// QJsonDocument parses an object or an array at the top level, so the text is wrapped in brackets
// and taken out as element 0. That lets a row use a bare `null` or `7` as its whole body. A typing
// error in a row shows up as a failed expectation naming the text.
ArgumentBody json(const char* text) {
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(QByteArray("[") + text + "]", &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.array().at(0);
}

std::string failure_of(const QString& text) {
    return text.toStdString();
}

}  // namespace

// The rows sit at the borders between outcomes. `K` for `k` shows that keys match exactly, an
// array or null body reads like an absent key, and a null value is an error for a required kind
// but `none` for an optional one. For the 32-bit count, 4294967295 passes, 4294967296 and -1 are
// invalid values, and 2.5 is an invalid type, while 2.0 reads as 2.
TEST(ArgumentReader, ReadsEveryKindAndWordsEachFailure) {
    enum class Kind { Text, OptionalText, Count, Index, OptionalFlag };
    const struct {
        Kind kind;
        const char* body;
        // A null pointer marks a row that must fail; an empty string is a value that was read, as
        // for `{"k":""}`.
        const char* value;    // what was read, printed; empty when it fails
        const char* failure;  // the detail after "invalid args `k` for command `c`: "
    } cases[] = {
        {Kind::Text, R"({"k":"hi"})", "hi", ""},
        {Kind::Text, R"({"k":""})", "", ""},
        {Kind::Text, R"({})", nullptr, "command c missing required key k"},
        {Kind::Text, R"({"K":"x"})", nullptr, "command c missing required key k"},
        {Kind::Text, R"(["k"])", nullptr, "command c missing required key k"},
        {Kind::Text, R"(null)", nullptr, "command c missing required key k"},
        {Kind::Text, R"({"k":null})", nullptr, "invalid type: null, expected a string"},
        {Kind::Text, R"({"k":5})", nullptr, "invalid type: integer `5`, expected a string"},
        {Kind::Text, R"({"k":true})", nullptr, "invalid type: boolean `true`, expected a string"},
        {Kind::Text, R"({"k":[1]})", nullptr, "invalid type: sequence, expected a string"},
        {Kind::Text, R"({"k":{}})", nullptr, "invalid type: map, expected a string"},
        {Kind::OptionalText, R"({})", "none", ""},
        {Kind::OptionalText, R"({"k":null})", "none", ""},
        {Kind::OptionalText, R"(7)", "none", ""},
        {Kind::OptionalText, R"({"k":"t"})", "t", ""},
        {Kind::OptionalText, R"({"k":1.5})", nullptr, "invalid type: floating point `1.5`, expected a string"},
        {Kind::Count, R"({"k":0})", "0", ""},
        {Kind::Count, R"({"k":4294967295})", "4294967295", ""},
        {Kind::Count, R"({"k":2.0})", "2", ""},
        {Kind::Count, R"({"k":-1})", nullptr, "invalid value: integer `-1`, expected an integer from 0 to 4294967295"},
        {Kind::Count, R"({"k":4294967296})", nullptr,
         "invalid value: integer `4294967296`, expected an integer from 0 to 4294967295"},
        {Kind::Count, R"({"k":2.5})", nullptr,
         "invalid type: floating point `2.5`, expected an integer from 0 to 4294967295"},
        {Kind::Count, R"({"k":0.1})", nullptr,  // the shortest text of the number sent
         "invalid type: floating point `0.1`, expected an integer from 0 to 4294967295"},
        {Kind::Count, R"({"k":"3"})", nullptr, "invalid type: string \"3\", expected an integer from 0 to 4294967295"},
        {Kind::Count, R"({"k":null})", nullptr, "invalid type: null, expected an integer from 0 to 4294967295"},
        {Kind::Count, R"({})", nullptr, "command c missing required key k"},
        {Kind::Index, R"({"k":9007199254740991})", "9007199254740991", ""},
        {Kind::Index, R"({"k":-3})", nullptr, "invalid value: integer `-3`, expected a non-negative integer"},
        {Kind::OptionalFlag, R"({"k":false})", "false", ""},
        {Kind::OptionalFlag, R"({"k":null})", "none", ""},
        {Kind::OptionalFlag, R"({"k":"yes"})", nullptr, "invalid type: string \"yes\", expected a boolean"},
        {Kind::OptionalFlag, R"({"k":1})", nullptr, "invalid type: integer `1`, expected a boolean"},
    };
    for (const auto& c : cases) {
        const ArgumentBody body = json(c.body);
        const ArgumentReader reader(QStringLiteral("c"), body);
        QString value;
        QString failure;
        // The results have different types, so this generic lambda reduces each to two strings.
        // The failure text is copied on success too, which lets the check below catch a value that
        // comes with a failure.
        const auto take = [&](const auto& result, auto print) {
            if (result.ok()) value = print(*result.value);
            failure = result.failure;
        };
        const auto optional_text = [](const std::optional<QString>& v) { return v ? *v : "none"; };
        const auto number = [](auto v) { return QString::number(v); };
        const auto flag = [](const std::optional<bool>& v) {
            return v ? QString(*v ? "true" : "false") : QString("none");
        };
        switch (c.kind) {
            case Kind::Text:
                take(reader.text("k"), [](const QString& v) { return v; });
                break;
            case Kind::OptionalText:
                take(reader.optional_text("k"), optional_text);
                break;
            case Kind::Count:
                take(reader.count("k"), number);
                break;
            case Kind::Index:
                take(reader.index("k"), number);
                break;
            case Kind::OptionalFlag:
                take(reader.optional_flag("k"), flag);
                break;
        }
        if (c.value != nullptr) {
            EXPECT_TRUE(failure.isEmpty()) << c.body << ": " << failure_of(failure);
            EXPECT_EQ(value.toStdString(), c.value) << c.body;
        } else {
            // If the read succeeds unexpectedly, failure is empty and this comparison fails, so
            // ok() needs no check of its own.
            EXPECT_EQ(failure_of(failure), std::string("invalid args `k` for command `c`: ") + c.failure) << c.body;
        }
    }
}

// A bytes body is an error for optional kinds as well: they do not answer `none`, because lookup
// fails before it searches for the key.
TEST(ArgumentReader, ABytesBodyFailsEveryDeclaredKey) {
    const ArgumentBody body = QByteArray("\x01\x02", 2);
    const ArgumentReader reader(QStringLiteral("page_log"), body);
    const std::string expected =
        "invalid args `line` for command `page_log`: command page_log expected a value for key "
        "line but the IPC call used a bytes payload";
    EXPECT_EQ(failure_of(reader.text("line").failure), expected);
    EXPECT_EQ(failure_of(reader.optional_text("line").failure), expected);
    EXPECT_FALSE(reader.optional_flag("line").ok());
}
