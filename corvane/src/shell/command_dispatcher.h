#pragma once

// The command dispatcher: the program's commands by exact name, where each
// runs, and the bodies installed by the modules.

#include "framework/core/command.h"

#include <QString>

#include <functional>
#include <map>
#include <string_view>
#include <vector>

namespace shell {

// Where a command runs: in the dispatcher's call (on the thread that delivers
// page calls), or as a task on a worker thread so the caller does not wait.
enum class Execution { Synchronous, Task };

struct CommandEntry {
    Execution execution = Execution::Synchronous;
    framework::CommandBody body;
};

// The seventeen commands of the program by exact name. Each module installs
// its bodies with `install` at start-up.
class CommandDispatcher {
public:
    CommandDispatcher();

    // The seventeen names, sorted.
    static const std::vector<QString>& command_names();

    // Replaces the body of one of the seventeen commands; a name that is not
    // one of them is a programming error (aborts).
    void install(const QString& name, Execution execution, framework::CommandBody body);

    // The framework's command handler: false for a name that is not one of the
    // seventeen (compared byte for byte), else runs the command and true.
    bool dispatch(framework::CommandCall& call) const;

private:
    std::map<QString, CommandEntry> commands_;
};

// What the shell's own bodies need of the windows, so they can be tested
// without them.
class WindowActions {
public:
    virtual ~WindowActions() = default;
    // Reloads the page of the window with that label; a missing window is no
    // error.
    virtual void reload(const QString& window_label) = 0;
};

// Installs the bodies of page_log, mail_reload and passkeys_here.
void install_shell_commands(CommandDispatcher& dispatcher, WindowActions& windows);

}  // namespace shell
