#include "shell/command_dispatcher.h"

#include <QThreadPool>

#include <cstdio>
#include <cstdlib>

namespace shell {

void CommandDispatcher::add(CommandTable rows) {
    for (CommandRow& row : rows) {
        const QString name = row.name;
        if (!commands_.emplace(name, std::move(row)).second) {
            std::fprintf(stderr, "the command %s is in the table twice\n", qPrintable(name));
            std::abort();
        }
    }
}

QStringList CommandDispatcher::names() const {
    QStringList names;
    for (const auto& [name, row] : commands_) names << name;
    return names;
}

bool CommandDispatcher::dispatch(framework::CommandCall& call) const {
    const auto found = commands_.find(call.command);
    if (found == commands_.end()) return false;
    const CommandRow& row = found->second;
    auto values = read_arguments(call.command, call.body, row.arguments);
    if (!values) {
        call.responder.reject(values.error());
        return true;
    }
    if (row.execution == Execution::Synchronous) {
        row.body(call, *values);
        return true;
    }
    // The task owns the call and the values read from here on and answers it.
    QThreadPool::globalInstance()->start(
        [body = row.body, task_call = std::move(call), task_values = std::move(values).value()]() mutable {
            body(task_call, task_values);
        });
    return true;
}

}  // namespace shell
