#include "viewer/viewer_commands.h"

#include "framework/core/command.h"

namespace viewer {

CommandBody email_view_command(std::shared_ptr<Emails> emails) {
    return [emails = std::move(emails)](framework::CommandCall& call) {
        const std::optional<EmailView> view = emails->view(call.window_label.toStdString());
        // The JSON is written after the store's lock is released.
        call.responder.resolve_json(view ? QByteArray::fromStdString(to_json(*view))
                                         : QByteArrayLiteral("null"));
    };
}

}  // namespace viewer
