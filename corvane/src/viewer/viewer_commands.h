#pragma once
// The commands of the viewer page: email_view, and email_save_attachment.

#include "viewer/emails.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "framework/core/command.h"

namespace framework {
class Application;
}  // namespace framework

namespace viewer {

enum class Runs {
    in_call,  // on the framework's command path; the reply is ready when it returns
    as_task,  // as a task on a worker thread, which answers when it ends
};

struct ViewerCommand {
    QString name;
    Runs runs = Runs::in_call;
    framework::CommandBody body;
};

// No arguments: the calling window's message as the JSON form of its view,
// or null when the store has no entry for the window. Never rejects.
framework::CommandBody email_view_command(std::shared_ptr<Emails> emails);

// "index": saves that attachment of the calling window's message into the
// download folder, or where the person picks in the save dialog over the
// window; answers {"name","path","folder"}, null when the dialog was
// cancelled, or rejects with why it could not save. Run it as a task.
framework::CommandBody save_attachment_command(framework::Application& app, std::shared_ptr<Emails> emails);

}  // namespace viewer
