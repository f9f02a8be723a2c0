#include "viewer/viewer_commands.h"

#include "support/argument_reader.h"
#include "downloads/download_state.h"
#include "downloads/save_dialog.h"
#include "downloads/settings.h"
#include "framework/core/application.h"
#include "framework/core/command.h"
#include "viewer/save_attachment.h"

namespace viewer {

framework::CommandBody email_view_command(std::shared_ptr<Emails> emails) {
    return [emails = std::move(emails)](framework::CommandCall& call) {
        const std::optional<message::EmailView> view = emails->view(call.window_label.toStdString());
        // The JSON is written after the store's lock is released.
        call.responder.resolve_json(view ? QByteArray::fromStdString(message::to_json(*view))
                                         : QByteArrayLiteral("null"));
    };
}

framework::CommandBody save_attachment_command(framework::Application& app, std::shared_ptr<Emails> emails) {
    return [&app, emails = std::move(emails)](framework::CommandCall& call) {
        const auto index = support::ArgumentReader(call.command, call.body).index(QStringLiteral("index"));
        if (!index.ok()) return call.responder.reject(index.failure);
        downloads::Downloads& downloads = app.state().get<downloads::Downloads>();
        const SaveRequest request{call.window_label.toStdString(), *index.value,
                                  downloads::load_settings(app.folders())};
        const AskSavePath ask = [&app, &downloads, owner = call.window_label](
                                    const QString& suggested,
                                    std::function<void(std::optional<std::filesystem::path>)> chosen) {
            downloads::ask_save_path(app, downloads, suggested, owner, std::move(chosen));
        };
        save_attachment(*emails, downloads, request, ask, [responder = call.responder](SaveOutcome outcome) {
            if (!outcome) return responder.reject(outcome.error());
            // A cancelled dialog resolves the call with null.
            return responder.resolve_json(outcome->value_or(QByteArrayLiteral("null")));
        });
    };
}

}  // namespace viewer
