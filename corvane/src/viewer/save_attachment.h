#pragma once
// Saving one attachment of a viewed message: into the download folder under a
// free name, or where the person picks in the save dialog.

#include "framework/core/result.h"
#include "framework/core/unfinished_files.h"
#include "viewer/emails.h"

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace downloads {
class Downloads;
}

namespace viewer {

// How one save ended: saved, with the page's reply {"name":…,"path":…,"folder":…};
// cancelled, with no reply (the person closed the dialog without a choice); or
// failed, with the text the page's call is rejected with.
using SaveOutcome = framework::Result<std::optional<QByteArray>>;

// Shows the save dialog with the suggested name and reports the chosen path,
// or none; returns at once.
using AskSavePath = std::function<void(const QString& suggested_name,
                                       std::function<void(std::optional<std::filesystem::path>)> chosen)>;

struct SaveRequest {
    std::string label;  // the calling viewer window
    std::uint64_t index = 0;
    std::optional<std::filesystem::path> download_folder;  // the setting, read for this save
};

// Copies the attachment out of the store, then writes it on a writer thread
// of its own (framework::start_file_writer): with a download folder, under
// the first free name for it there (taken exclusively, so a file that appears
// meanwhile is never overwritten); without one, to the path the person picks,
// replacing what is there. The content goes to a temporary file beside the
// target that is renamed into place, so a failed write leaves nothing behind
// and never empties a file that was there. The saved file is remembered as
// saved by this run. `done` runs once: on this thread when there is nothing
// to save or the dialog was cancelled, otherwise on the writer thread.
void save_attachment(Emails& emails, std::shared_ptr<downloads::Downloads> downloads, const SaveRequest& request,
                     const AskSavePath& ask, std::function<void(SaveOutcome)> done);

// Writes the bytes to a temporary file beside `target` and renames it over
// `target`, the temporary file registered with `unfinished` while it is
// written. A failure's text is "<system message> (os error N)"; after a
// failure nothing new remains and `target` is as it was.
framework::Status write_file_replacing(const std::filesystem::path& target, const message::Bytes& bytes,
                                       framework::UnfinishedFile& unfinished);

}  // namespace viewer
