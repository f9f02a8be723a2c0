#include "downloads/download_state.h"

#include "downloads/file_names.h"

namespace downloads {

namespace fs = std::filesystem;

void Downloads::add_pending(quint32 id, PendingDownload download) {
    std::lock_guard lock(pending_mutex_);
    pending_[id] = std::move(download);
}

std::optional<PendingDownload> Downloads::find_pending(quint32 id) const {
    std::lock_guard lock(pending_mutex_);
    const auto found = pending_.find(id);
    if (found == pending_.end()) return std::nullopt;
    return found->second;
}

std::optional<PendingDownload> Downloads::take_pending(quint32 id) {
    std::lock_guard lock(pending_mutex_);
    const auto found = pending_.find(id);
    if (found == pending_.end()) return std::nullopt;
    PendingDownload download = std::move(found->second);
    pending_.erase(found);
    return download;
}

std::size_t Downloads::pending_count() const {
    std::lock_guard lock(pending_mutex_);
    return pending_.size();
}

void Downloads::add_saved(const fs::path& canonical) {
    std::lock_guard lock(saved_mutex_);
    saved_.insert(canonical);
}

bool Downloads::was_saved(const fs::path& canonical) const {
    std::lock_guard lock(saved_mutex_);
    return saved_.contains(canonical);
}

std::optional<fs::path> Downloads::last_folder() const {
    std::lock_guard lock(last_folder_mutex_);
    return last_folder_;
}

void Downloads::set_last_folder(const fs::path& folder) {
    std::lock_guard lock(last_folder_mutex_);
    last_folder_ = folder;
}

std::optional<fs::path> Downloads::reserve_name(const fs::path& folder, const QString& name) {
    std::lock_guard lock(reserved_mutex_);
    auto free =
        unique_download_name(folder, name, [this](const fs::path& candidate) { return reserved_.contains(candidate); });
    if (free) reserved_.insert(*free);
    return free;
}

void Downloads::release_name(const fs::path& path) {
    std::lock_guard lock(reserved_mutex_);
    reserved_.erase(path);
}

bool Downloads::is_reserved(const fs::path& path) const {
    std::lock_guard lock(reserved_mutex_);
    return reserved_.contains(path);
}

std::size_t Downloads::reserved_count() const {
    std::lock_guard lock(reserved_mutex_);
    return reserved_.size();
}

void remember_saved_path(Downloads& downloads, const fs::path& path) {
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    if (error) return;
    downloads.add_saved(canonical);
}

}  // namespace downloads
