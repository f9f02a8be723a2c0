#pragma once

// Bodies of the shell's commands for the command dispatcher: mail_unread,
// mail_notify, mail_memory, mail_take_files and mail_read_file. Each reads
// its arguments from the call and answers it exactly once.

#include "framework/core/command.h"

namespace framework {
class Application;
}  // namespace framework

namespace attach {
class Held;
}

namespace shell {

class Notifier;
class Operations;

// "count": sets the calling window's badge (none for 0, at most 9999).
framework::CommandBody unread_command(framework::Application& app);
// "title", "body", "threadId", "sound": shows the notification, replies null
// at once.
framework::CommandBody notify_command(Notifier& notifier, Operations& operations);
// The resident memory of the program and its child processes, as a number.
// Run it as a task: it reads /proc.
framework::CommandBody memory_command();
framework::CommandBody take_files_command(attach::Held& held);
// "token": the held file's bytes.
framework::CommandBody read_file_command(attach::Held& held);

}  // namespace shell
