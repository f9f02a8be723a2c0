/*
 * Checks that a command call is routed by its exact name and that the body behind the name gets
 * the call's JSON and window label. dispatch answers whether the name is known, so it is true for
 * a known name even when no body was installed. The shell's own bodies are judged by their
 * effects: the labels kept by RecordingWindows and the text that ends up in the page log. A body
 * installed as a Task is awaited through a condition variable, because it runs on another thread.
 */
#include "shell/command_dispatcher.h"
#include "support/page_log.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QTemporaryDir>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

// Replies of these calls go nowhere: the test looks at what the bodies do.
framework::CommandCall call_of(const QString& name, QJsonValue body = QJsonObject{},
                               const QString& label = QStringLiteral("mail")) {
    return framework::CommandCall{name, std::move(body), label, {}, framework::Responder(nullptr)};
}

class RecordingWindows final : public shell::WindowActions {
public:
    void reload(const QString& label) override { reloaded << label; }
    QStringList reloaded;
};

}  // namespace

TEST(CommandDispatcher, KnowsExactlyTheSeventeenNames) {
    shell::CommandDispatcher dispatcher;
    ASSERT_EQ(shell::CommandDispatcher::command_names().size(), 17u);
    for (const QString& name : shell::CommandDispatcher::command_names()) {
        auto call = call_of(name);
        EXPECT_TRUE(dispatcher.dispatch(call)) << name.toStdString();
    }
    // Near misses: a change of case, a space or newline at either end, a mere prefix and the empty
    // name are all refused, so names are compared whole and untrimmed.
    for (const char* name :
         {"Page_log", "page_log ", " page_log", "page", "", "PASSKEYS_HERE", "plugin:event|listen", "mail_reload\n"}) {
        auto call = call_of(QString::fromUtf8(name));
        EXPECT_FALSE(dispatcher.dispatch(call)) << name;
    }
}

TEST(CommandDispatcher, RunsTheShellBodies) {
    QTemporaryDir home;
    ::setenv("HOME", home.path().toUtf8().constData(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8().constData(), 1);
    shell::CommandDispatcher dispatcher;
    RecordingWindows windows;
    shell::install_shell_commands(dispatcher, windows);

    auto reload = call_of("mail_reload", QJsonValue(), "mail-4");
    EXPECT_TRUE(dispatcher.dispatch(reload));
    EXPECT_EQ(windows.reloaded, QStringList{"mail-4"});

    // The newline inside the text becomes " | ", which keeps one call on one log line; the key
    // "extra" is ignored.
    auto log = call_of("page_log", QJsonObject{{"line", "first\nsecond"}, {"extra", 1}});
    EXPECT_TRUE(dispatcher.dispatch(log));
    // Keys are case-sensitive: "Line" is not "line". The call still counts as dispatched, but it
    // adds nothing, so the log still ends with the line before.
    auto missing = call_of("page_log", QJsonObject{{"Line", "not read"}});
    EXPECT_TRUE(dispatcher.dispatch(missing));
    std::ifstream file(*support::page_log_file());
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_TRUE(text.str().ends_with(" first | second\n")) << text.str();
    EXPECT_EQ(text.str().find("not read"), std::string::npos);
}

TEST(CommandDispatcher, RunsTaskCommandsOffTheCallingThread) {
    shell::CommandDispatcher dispatcher;
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::thread::id> ran_on;
    QString label;
    dispatcher.install("mail_memory", shell::Execution::Task, [&](framework::CommandCall& call) {
        std::lock_guard lock(mutex);
        ran_on = std::this_thread::get_id();
        label = call.window_label;
        done.notify_one();
    });
    auto call = call_of("mail_memory", QJsonValue(), "mail-9");
    EXPECT_TRUE(dispatcher.dispatch(call));
    // The body may have finished before this lock is taken. The predicate on ran_on covers that
    // case, since a notification sent before the wait is not kept.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return ran_on.has_value(); }));
    EXPECT_NE(*ran_on, std::this_thread::get_id());
    EXPECT_EQ(label, "mail-9");  // the task owns the whole call
}
