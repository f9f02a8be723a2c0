#pragma once

// The command dispatcher: the program's commands by exact name, read from the
// rows that the modules give.

#include "framework/core/command.h"
#include "shell/command_table.h"

#include <QString>
#include <QStringList>

#include <map>

namespace shell {

// Runs the commands of the rows it was given. Rows are added at start-up, on
// the main thread, before the first page call.
class CommandDispatcher {
public:
    // Adds the rows; a name that is already there is a programming error
    // (aborts).
    void add(CommandTable rows);

    // The names of the commands, sorted.
    QStringList names() const;

    // The framework's command handler: false for a name that is not in the
    // table (compared byte for byte). Else reads the row's declared arguments
    // (rejecting the call with the text of the first that cannot be read),
    // runs the body, here or as a task, and answers true.
    bool dispatch(framework::CommandCall& call) const;

private:
    std::map<QString, CommandRow> commands_;
};

}  // namespace shell
