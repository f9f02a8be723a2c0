/*
 * Turns a request for a save place into a path: picks a start folder, hands the question to the
 * application and converts the answer. The folder of a chosen path goes back into Downloads, where
 * the next dialog looks first.
 */
#include "downloads/save_dialog.h"

#include <QFile>

#include "downloads/download_state.h"
#include "framework/core/application.h"
#include "downloads/settings.h"

namespace downloads {

namespace fs = std::filesystem;

fs::path save_dialog_start_folder(const Downloads& downloads) {
    if (const auto last = downloads.last_folder()) {
        std::error_code ignored;
        // The error_code overload keeps an unreachable folder from throwing; it then counts as
        // gone.
        if (fs::is_directory(*last, ignored)) return *last;
    }
    return default_download_folder();
}

void ask_save_path(framework::Application& app, Downloads& downloads, const QString& suggested_name,
                   const QString& owner_label, std::function<void(std::optional<fs::path>)> done) {
    framework::SaveFileRequest request;
    request.title = QStringLiteral("Save download");
    request.start_folder = path_text(save_dialog_start_folder(downloads));
    request.proposed_name = suggested_name;
    request.parent_window_label = owner_label;
    // The callback holds `downloads` by reference, so that object must outlive the open dialog.
    app.ask_save_file(request, [&downloads, done = std::move(done)](std::optional<QString> chosen) {
        if (!chosen) {
            if (done) done(std::nullopt);
            return;
        }
        const fs::path path(QFile::encodeName(*chosen).toStdString());
        if (path.has_parent_path()) downloads.set_last_folder(path.parent_path());
        if (done) done(path);
    });
}

}  // namespace downloads
