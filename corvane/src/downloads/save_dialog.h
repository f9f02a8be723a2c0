#pragma once

// The "Save download" dialog, shared by downloads that ask for their place and
// by saved attachments: it opens in the folder last chosen during this run.

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

namespace framework {
class Application;
}

namespace downloads {

class Downloads;

// The folder the dialog opens in: the last chosen one while it is a folder,
// else the default download folder (not tested).
std::filesystem::path save_dialog_start_folder(const Downloads& downloads);

// Shows "Save download" with the suggested name in the start folder, modal to
// the window `owner_label` when it is open, and returns at once; from any
// thread. `done` runs on the main thread with the chosen path exactly as
// chosen, or none when the person cancelled or chose no local file. A choice
// makes its folder the last chosen one.
void ask_save_path(framework::Application& app, Downloads& downloads, const QString& suggested_name,
                   const QString& owner_label, std::function<void(std::optional<std::filesystem::path>)> done);

}  // namespace downloads
