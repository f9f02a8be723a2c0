#pragma once

// The rows of the shell's commands for the command dispatcher: page_log,
// mail_reload and passkeys_here, which every window's pages may call, and
// mail_unread, mail_notify, mail_memory, mail_take_files and mail_read_file.

#include "shell/command_table.h"

namespace framework {
class Application;
}  // namespace framework

namespace shell {

class Notifier;
class Operations;

// "line" of page_log goes to the page log, cut to its line limit;
// mail_reload reloads the calling window; passkeys_here answers false.
CommandTable window_commands(Operations& operations);

// mail_unread "count" sets the calling window's badge (none for 0, at most
// 9999); mail_notify "title", "body", "threadId", "sound" shows the
// notification and replies null at once; mail_memory (a task: it reads /proc)
// answers the resident memory of the program and its child processes;
// mail_take_files lists the held files and mail_read_file "token" answers one
// file's bytes.
CommandTable mail_commands(framework::Application& app, Notifier& notifier, Operations& operations);

}  // namespace shell
