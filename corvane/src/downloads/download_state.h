#pragma once

// The shared download state: the downloads under way, the files saved during
// this run, the folder last chosen in the save dialog, and the file names
// handed out but not on disk yet. Registered once at start-up and kept for
// the life of the process; each part has its own lock, held only for a short
// look-up or change and never across a dialog or a file operation (choosing a
// free name looks at the folder under the names' lock, so that two callers
// never get the same name).

#include <QString>
#include <QtGlobal>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace downloads {

// One download between the web view's request and its end.
struct PendingDownload {
    enum class Kind {
        Folder,  // written straight to `path` in the download folder
        Ask,     // written to `path` in the work folder; the user picks the place
    };
    Kind kind = Kind::Folder;
    std::filesystem::path path;
    QString name;  // Ask: the name the save dialog proposes
    // Ask: the window the save dialog belongs to; empty for the mailbox
    // window to address.
    QString owner_label;
};

class Downloads {
public:
    // Downloads under way, by the engine's download id (a retry of a download
    // that was cut off keeps its id).
    void add_pending(quint32 id, PendingDownload download);
    std::optional<PendingDownload> find_pending(quint32 id) const;
    std::optional<PendingDownload> take_pending(quint32 id);
    std::size_t pending_count() const;

    // Files saved during this run, by canonical path.
    void add_saved(const std::filesystem::path& canonical);
    bool was_saved(const std::filesystem::path& canonical) const;

    // The folder of the path last chosen in the save dialog.
    std::optional<std::filesystem::path> last_folder() const;
    void set_last_folder(const std::filesystem::path& folder);

    // The first free name for `name` in `folder` (see unique_download_name),
    // passing over the names reserved here, and reserves it until
    // release_name. None when the name and all its numbered variants are taken.
    std::optional<std::filesystem::path> reserve_name(const std::filesystem::path& folder, const QString& name);
    void release_name(const std::filesystem::path& path);
    bool is_reserved(const std::filesystem::path& path) const;
    std::size_t reserved_count() const;

private:
    mutable std::mutex pending_mutex_;
    std::map<quint32, PendingDownload> pending_;
    mutable std::mutex saved_mutex_;
    std::set<std::filesystem::path> saved_;
    mutable std::mutex last_folder_mutex_;
    std::optional<std::filesystem::path> last_folder_;
    mutable std::mutex reserved_mutex_;
    std::set<std::filesystem::path> reserved_;
};

// Adds the file, in canonical form (absolute, every link resolved), to the
// files saved during this run; a file that cannot be canonicalised (gone) is
// not added.
void remember_saved_path(Downloads& downloads, const std::filesystem::path& path);

}  // namespace downloads
