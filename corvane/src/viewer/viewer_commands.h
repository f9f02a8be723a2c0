#pragma once
// The commands of the viewer page: email_view, and email_save_attachment.

#include "viewer/emails.h"

#include <memory>

#include "shell/command_table.h"

namespace framework {
class Application;
}  // namespace framework

namespace viewer {

// The rows of the viewer page's commands:
// - email_view, no arguments: the calling window's message as the JSON form
//   of its view, or null when the store has no entry for the window. Never
//   rejects.
// - email_save_attachment, "index", a task: saves that attachment of the
//   calling window's message into the download folder, or where the person
//   picks in the save dialog over the window; answers {"name","path","folder"},
//   null when the dialog was cancelled, or rejects with why it could not save.
shell::CommandTable viewer_commands(framework::Application& app, std::shared_ptr<Emails> emails);

}  // namespace viewer
