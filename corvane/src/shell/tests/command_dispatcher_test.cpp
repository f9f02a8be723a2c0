#include "shell/command_dispatcher.h"
#include "shell/commands.h"
#include "shell/tests/recording_operations.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Replies of these calls go nowhere: the test looks at what the bodies do.
framework::CommandCall call_of(const QString& name, support::ArgumentBody body = QJsonObject{},
                               const QString& label = QStringLiteral("mail")) {
    return framework::CommandCall{name, std::move(body), label, {}, framework::Responder(nullptr)};
}

// The declared arguments of mail_notify, in its order.
const std::vector<shell::DeclaredArgument> notify_arguments = {
    {"title", shell::DeclaredArgument::Kind::Text},
    {"body", shell::DeclaredArgument::Kind::Text},
    {"threadId", shell::DeclaredArgument::Kind::OptionalText},
    {"sound", shell::DeclaredArgument::Kind::OptionalFlag},
};

}  // namespace

TEST(CommandDispatcher, FindsCommandsByTheirExactName) {
    RecordingOperations operations;
    shell::CommandDispatcher dispatcher;
    dispatcher.add(shell::window_commands(operations));
    EXPECT_EQ(dispatcher.names(), (QStringList{"mail_reload", "page_log", "passkeys_here"}));
    for (const QString& name : dispatcher.names()) {
        auto call = call_of(name, QJsonObject{{"line", "x"}});
        EXPECT_TRUE(dispatcher.dispatch(call)) << name.toStdString();
    }
    for (const char* name :
         {"Page_log", "page_log ", " page_log", "page", "", "PASSKEYS_HERE", "plugin:event|listen", "mail_reload\n"}) {
        auto call = call_of(QString::fromUtf8(name));
        EXPECT_FALSE(dispatcher.dispatch(call)) << name;
    }
}

TEST(CommandDispatcher, RunsTheShellBodiesThroughTheOperations) {
    RecordingOperations operations;
    shell::CommandDispatcher dispatcher;
    dispatcher.add(shell::window_commands(operations));

    auto reload = call_of("mail_reload", QJsonValue(), "mail-4");
    EXPECT_TRUE(dispatcher.dispatch(reload));
    auto log = call_of("page_log", QJsonObject{{"line", "first\nsecond"}, {"extra", 1}});
    EXPECT_TRUE(dispatcher.dispatch(log));
    // A line that cannot be read is refused before the body runs.
    auto missing = call_of("page_log", QJsonObject{{"Line", "not read"}});
    EXPECT_TRUE(dispatcher.dispatch(missing));
    auto long_line = call_of("page_log", QJsonObject{{"line", QString(4001, u'x')}});
    EXPECT_TRUE(dispatcher.dispatch(long_line));
    EXPECT_EQ(operations.log, (QStringList{"reload mail-4", "page log first\nsecond",
                                           "page log " + QString(4000, u'x') + QChar(0x2026)}));
}

TEST(CommandDispatcher, ReadsTheDeclaredArgumentsInTheirOrder) {
    const auto text = [](const QJsonValue& body) {
        const auto read = shell::read_arguments("mail_notify", body, notify_arguments);
        return read ? QStringLiteral("read") : read.error();
    };
    const QString prefix = "invalid args `%1` for command `mail_notify`: ";
    // The first argument that fails decides the rejection, whatever follows.
    EXPECT_EQ(text(QJsonObject{{"sound", "loud"}}),
              prefix.arg("title") + "command mail_notify missing required key title");
    EXPECT_EQ(text(QJsonObject{{"title", "t"}, {"body", 2}, {"threadId", 3}}),
              prefix.arg("body") + "invalid type: integer `2`, expected a string");
    EXPECT_EQ(text(QJsonObject{{"title", "t"}, {"body", "b"}, {"sound", "loud"}}),
              prefix.arg("sound") + "invalid type: string \"loud\", expected a boolean");
    EXPECT_EQ(text(QJsonObject{{"title", "t"}, {"body", "b"}}), "read");

    // A bytes body fails at the first declared key; a command that declares
    // none takes any body.
    const auto bytes = shell::read_arguments("mail_notify", QByteArray("\x01", 1), notify_arguments);
    EXPECT_EQ(bytes.error(), prefix.arg("title") +
                                 "command mail_notify expected a value for key title but the IPC call used a "
                                 "bytes payload");
    EXPECT_TRUE(shell::read_arguments("mail_reload", QByteArray("\x01", 1), {}).ok());
}

TEST(CommandDispatcher, HandsTheBodyTheValuesOfEachKind) {
    using namespace shell::argument;
    QStringList seen;
    shell::CommandDispatcher dispatcher;
    dispatcher.add({shell::command_row(
        "every_kind", shell::arguments(text("a"), optional_text("b"), count("c"), index("d"), optional_flag("e")),
        shell::Execution::Synchronous,
        [&seen](framework::CommandCall& call, QString a, std::optional<QString> b, std::uint32_t c, std::uint64_t d,
                std::optional<bool> e) {
            seen << call.window_label << a << b.value_or("none") << QString::number(c) << QString::number(d)
                 << (e ? (*e ? "true" : "false") : "none");
        })});
    auto full = call_of(
        "every_kind", QJsonObject{{"a", "x"}, {"b", "y"}, {"c", 4294967295.0}, {"d", 9007199254740991.0}, {"e", true}},
        "mail-2");
    EXPECT_TRUE(dispatcher.dispatch(full));
    auto optional_left_out = call_of("every_kind", QJsonObject{{"a", ""}, {"b", QJsonValue::Null}, {"c", 0}, {"d", 2}});
    EXPECT_TRUE(dispatcher.dispatch(optional_left_out));
    auto refused = call_of("every_kind", QJsonObject{{"a", "x"}, {"c", -1}, {"d", 0}});
    EXPECT_TRUE(dispatcher.dispatch(refused));
    EXPECT_EQ(seen, (QStringList{"mail-2", "x", "y", "4294967295", "9007199254740991", "true",  //
                                 "mail", "", "none", "0", "2", "none"}));
}

TEST(CommandDispatcher, RunsTaskCommandsOffTheCallingThread) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::thread::id> ran_on;
    QString label;
    std::uint64_t index = 0;
    shell::CommandDispatcher dispatcher;
    dispatcher.add({shell::command_row("save", shell::arguments(shell::argument::index("index")),
                                       shell::Execution::Task, [&](framework::CommandCall& call, std::uint64_t read) {
                                           std::lock_guard lock(mutex);
                                           ran_on = std::this_thread::get_id();
                                           label = call.window_label;
                                           index = read;
                                           done.notify_one();
                                       })});
    auto call = call_of("save", QJsonObject{{"index", 3}}, "mail-9");
    EXPECT_TRUE(dispatcher.dispatch(call));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return ran_on.has_value(); }));
    EXPECT_NE(*ran_on, std::this_thread::get_id());
    EXPECT_EQ(label, "mail-9");  // the task owns the whole call
    EXPECT_EQ(index, 3u);
}
