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
    // Answered once the window's message is stored (it may still be read on a
    // worker): there, or here. The JSON is written outside the store's lock,
    // straight from the stored message; the one copy into the reply goes to
    // the page whole (a long reply is fetched from the reply store).
    emails.when_stored(call.window_label.toStdString(),
                       [responder = call.responder](std::shared_ptr<const message::EmailView> view) {
                           if (!view) return responder.resolve_json(QByteArrayLiteral("null"));
                           const std::string json = message::to_json(*view);
                           responder.resolve_json(QByteArray::fromStdString(json));
                       });
}

void answer_save_attachment(framework::Application& app, Emails& emails, framework::CommandCall& call,
                            std::uint64_t index) {
    // Shared with the writing, which may outlive the program's state when it
    // waits for a folder as the program ends.
    const std::shared_ptr<downloads::Downloads> shared_downloads = app.state().try_get<downloads::Downloads>();
    downloads::Downloads& downloads = *shared_downloads;
    const SaveRequest request{call.window_label.toStdString(), index, downloads::load_settings(app.folders())};
    const AskSavePath ask = [&app, &downloads, owner = call.window_label](
                                const QString& suggested,
                                std::function<void(std::optional<std::filesystem::path>)> chosen) {
        downloads::ask_save_path(app, downloads, suggested, owner, std::move(chosen));
    };
    save_attachment(emails, shared_downloads, request, ask, [responder = call.responder](SaveOutcome outcome) {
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
