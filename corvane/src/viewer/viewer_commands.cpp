#include "viewer/viewer_commands.h"

#include "downloads/download_state.h"
#include "downloads/save_dialog.h"
#include "downloads/settings.h"
#include "framework/core/application.h"
#include "framework/core/command.h"
#include "viewer/save_attachment.h"

namespace viewer {

namespace {

void answer_email_view(Emails& emails, framework::CommandCall& call) {
    const std::shared_ptr<const message::EmailView> view = emails.view(call.window_label.toStdString());
    if (!view) return call.responder.resolve_json(QByteArrayLiteral("null"));
    // The JSON is written after the store's lock is released, straight from the stored
    // message, and handed on without another copy of a large body.
    const std::string json = message::to_json(*view);
    call.responder.resolve_json(QByteArray::fromRawData(json.data(), static_cast<qsizetype>(json.size())));
}

void answer_save_attachment(framework::Application& app, Emails& emails, framework::CommandCall& call,
                            std::uint64_t index) {
    downloads::Downloads& downloads = app.state().get<downloads::Downloads>();
    const SaveRequest request{call.window_label.toStdString(), index, downloads::load_settings(app.folders())};
    const AskSavePath ask = [&app, &downloads, owner = call.window_label](
                                const QString& suggested,
                                std::function<void(std::optional<std::filesystem::path>)> chosen) {
        downloads::ask_save_path(app, downloads, suggested, owner, std::move(chosen));
    };
    save_attachment(emails, downloads, request, ask, [responder = call.responder](SaveOutcome outcome) {
        if (!outcome) return responder.reject(outcome.error());
        // A cancelled dialog resolves the call with null.
        return responder.resolve_json(outcome->value_or(QByteArrayLiteral("null")));
    });
}

}  // namespace

shell::CommandTable viewer_commands(framework::Application& app, std::shared_ptr<Emails> emails) {
    shell::CommandTable rows;
    rows.push_back(shell::command_row(QStringLiteral("email_view"), shell::arguments(), shell::Execution::Synchronous,
                                      [emails](framework::CommandCall& call) { answer_email_view(*emails, call); }));
    rows.push_back(shell::command_row(
        QStringLiteral("email_save_attachment"), shell::arguments(shell::argument::index(QStringLiteral("index"))),
        shell::Execution::Task, [&app, emails](framework::CommandCall& call, std::uint64_t index) {
            answer_save_attachment(app, *emails, call, index);
        }));
    return rows;
}

}  // namespace viewer
