#include "shell/command_dispatcher.h"

#include "support/argument_reader.h"
#include "support/page_log.h"

#include <QThreadPool>

#include <cstdio>
#include <cstdlib>

namespace shell {

const std::vector<QString>& CommandDispatcher::command_names() {
    static const std::vector<QString> names = {
        "email_save_attachment",
        "email_view",
        "mail_ask_each_download",
        "mail_choose_download_folder",
        "mail_download_folder",
        "mail_memory",
        "mail_notify",
        "mail_read_file",
        "mail_reload",
        "mail_reveal",
        "mail_take_files",
        "mail_unread",
        "page_log",
        "passkeys_here",
        "sign_in_again",
        "sign_in_here",
        "sign_in_in_browser",
    };
    return names;
}

CommandDispatcher::CommandDispatcher() {
    // Every module installs its bodies at start-up; a name left without one
    // still answers the page rather than leaving its promise unsettled.
    for (const QString& name : command_names()) {
        commands_[name] = CommandEntry{
            Execution::Synchronous, [](framework::CommandCall& call) {
                call.responder.reject(QStringLiteral("Zorvik Mail could not run the command %1.").arg(call.command));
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
        const auto line = support::ArgumentReader(call.command, call.body).text("line");
        if (!line.ok()) return call.responder.reject(line.failure);
        support::write_page_line(*line.value);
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
