#include "command_dispatcher.h"

#include "command_arguments.h"
#include "page_log.h"

#include <QThreadPool>

#include <cstdio>
#include <cstdlib>

namespace shell {

namespace {

// Declared arguments of the commands whose bodies come from later modules,
// read in order so that argument failures are answered as the page expects
// even before the body exists.
enum class Kind { Text, OptionalText, Count, Index, OptionalFlag };
struct Declared {
    const char* key;
    Kind kind;
};

const std::map<QString, std::vector<Declared>>& declared_arguments() {
    static const std::map<QString, std::vector<Declared>> table{
        {"email_save_attachment", {{"index", Kind::Index}}},
        {"email_view", {}},
        {"mail_ask_each_download", {}},
        {"mail_choose_download_folder", {}},
        {"mail_download_folder", {}},
        {"mail_memory", {}},
        {"mail_notify",
         {{"title", Kind::Text},
          {"body", Kind::Text},
          {"threadId", Kind::OptionalText},
          {"sound", Kind::OptionalFlag}}},
        {"mail_read_file", {{"token", Kind::Text}}},
        {"mail_reload", {}},
        {"mail_reveal", {{"path", Kind::Text}}},
        {"mail_take_files", {}},
        {"mail_unread", {{"count", Kind::Count}}},
        {"page_log", {{"line", Kind::Text}}},
        {"passkeys_here", {}},
        {"sign_in_again", {}},
        {"sign_in_here", {}},
        {"sign_in_in_browser", {{"method", Kind::OptionalText}}},
    };
    return table;
}

// The first failure among the declared arguments, or an empty text.
QString first_argument_failure(const framework::CommandCall& call) {
    const ArgumentReader reader(call.command, call.body);
    for (const Declared& argument : declared_arguments().at(call.command)) {
        const QString key = QString::fromLatin1(argument.key);
        QString failure;
        switch (argument.kind) {
            case Kind::Text:
                failure = reader.text(key).failure;
                break;
            case Kind::OptionalText:
                failure = reader.optional_text(key).failure;
                break;
            case Kind::Count:
                failure = reader.count(key).failure;
                break;
            case Kind::Index:
                failure = reader.index(key).failure;
                break;
            case Kind::OptionalFlag:
                failure = reader.optional_flag(key).failure;
                break;
        }
        if (!failure.isEmpty()) return failure;
    }
    return {};
}

Execution default_execution(const QString& name) {
    return name == QLatin1String("mail_memory") || name == QLatin1String("mail_choose_download_folder") ||
                   name == QLatin1String("email_save_attachment")
               ? Execution::Task
               : Execution::Synchronous;
}

}  // namespace

QString unavailable_text(const QString& command) {
    return QStringLiteral(
               "Zorvik Mail cannot do this yet: the command %1 is not available in this "
               "version.")
        .arg(command);
}

const std::vector<QString>& CommandDispatcher::command_names() {
    static const std::vector<QString> names = [] {
        std::vector<QString> result;
        for (const auto& [name, arguments] : declared_arguments()) result.push_back(name);
        return result;
    }();
    return names;
}

CommandDispatcher::CommandDispatcher() {
    for (const QString& name : command_names()) {
        commands_[name] =
            CommandEntry{default_execution(name), [](framework::CommandCall& call) {
                             const QString failure = first_argument_failure(call);
                             call.responder.reject(failure.isEmpty() ? unavailable_text(call.command) : failure);
                         }};
    }
}

void CommandDispatcher::install(const QString& name, Execution execution, framework::CommandBody body) {
    const auto found = commands_.find(name);
    if (found == commands_.end()) {
        std::fprintf(stderr, "no command named %s to install\n", qPrintable(name));
        std::abort();
    }
    found->second = CommandEntry{execution, std::move(body)};
}

bool CommandDispatcher::dispatch(framework::CommandCall& call) const {
    const auto found = commands_.find(call.command);
    if (found == commands_.end()) return false;
    const CommandEntry& entry = found->second;
    if (entry.execution == Execution::Synchronous) {
        entry.body(call);
        return true;
    }
    // The task owns the call from here on and answers it.
    QThreadPool::globalInstance()->start(
        [body = entry.body, task_call = std::move(call)]() mutable { body(task_call); });
    return true;
}

void install_shell_commands(CommandDispatcher& dispatcher, WindowActions& windows) {
    dispatcher.install(QStringLiteral("page_log"), Execution::Synchronous, [](framework::CommandCall& call) {
        const auto line = ArgumentReader(call.command, call.body).text("line");
        if (!line.ok()) return call.responder.reject(line.failure);
        write_page_line(*line.value);
        call.responder.resolve_json("null");
    });
    dispatcher.install(QStringLiteral("mail_reload"), Execution::Synchronous, [&windows](framework::CommandCall& call) {
        windows.reload(call.window_label);
        call.responder.resolve_json("null");
    });
    dispatcher.install(QStringLiteral("passkeys_here"), Execution::Synchronous,
                       [](framework::CommandCall& call) { call.responder.resolve_json("false"); });
}

}  // namespace shell
