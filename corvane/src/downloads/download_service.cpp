#include "downloads/download_service.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <system_error>

#include "downloads/download_state.h"
#include "downloads/error_page.h"
#include "downloads/file_manager.h"
#include "downloads/file_names.h"
#include "framework/core/application.h"
#include "framework/core/command.h"
#include "framework/core/main_thread.h"
#include "framework/core/unfinished_files.h"
#include "framework/core/web_window.h"
#include "framework/text/json_text.h"
#include "shell/notifier.h"
#include "shell/operations.h"
#include "downloads/moving.h"
#include "downloads/save_dialog.h"
#include "downloads/saved_files.h"
#include "downloads/settings.h"

namespace downloads {

namespace fs = std::filesystem;

struct DownloadService::Shared {
    explicit Shared(Surroundings given) : s(std::move(given)) {}
    Surroundings s;
    // Set once the event loop has ended (main thread only).
    bool quitting = false;
};

namespace {

fs::path local_path(const QString& text) {
    return fs::path(QFile::encodeName(text).toStdString());
}

void remove_quietly(const fs::path& path) {
    ::unlink(path.c_str());
}

// The engine's unfinished file beside a download's target.
fs::path engine_file(const fs::path& target) {
    fs::path path = target;
    path += ".download";
    return path;
}

// The name a download asks for: the server's suggestion, else the final
// component of the engine's proposed destination; "download" without either.
QString requested_name(const framework::DownloadEvent& event) {
    QString name = event.suggested_file_name;
    if (name.isEmpty()) name = QFileInfo(event.path).fileName();
    return safe_file_name(name);
}

// Where the download goes, under a name reserved until it ends; the failure
// refuses it (no free name is left, the folder cannot be used or written).
framework::Result<PendingDownload> place_download(Surroundings& s, const QString& name) {
    const framework::ResolvedFolders folders = s.app.folders();
    if (const auto folder = load_settings(folders)) {
        const auto target = reserve_writable_name(s.downloads, *folder, name);
        if (!target) return framework::fail(target.error());
        return PendingDownload{PendingDownload::Kind::Folder, *target, name, {}};
    }
    const auto work = prepare_work_folder(folders);
    if (!work) return framework::fail(QStringLiteral("The folder for downloads under way cannot be used."));
    const auto target = reserve_writable_name(s.downloads, *work, name);
    if (!target) return framework::fail(target.error());
    return PendingDownload{PendingDownload::Kind::Ask, *target, name, {}};
}

// The pages hear that the download of `name` failed, while a mailbox window
// is open to send it through.
void announce_failure(Surroundings& s, const QString& name) {
    if (s.operations.target_mail_window())
        s.operations.emit_to_all(download_failed_event, framework::json_string(name));
}

}  // namespace

QString download_notification_title(const fs::path& path) {
    return QStringLiteral("Downloaded %1").arg(path_text(path.filename()));
}

QString download_notification_body(const fs::path& path) {
    const fs::path folder_name = path.parent_path().filename();
    const QString folder = folder_name.empty() ? QStringLiteral("your downloads") : path_text(folder_name);
    return QStringLiteral("In %1. Click to show it.").arg(folder);
}

DownloadService::DownloadService(Surroundings surroundings)
    : shared_(std::make_shared<Shared>(std::move(surroundings))) {}

DownloadService::~DownloadService() = default;

std::function<bool(framework::WebWindow*, framework::DownloadEvent&)> DownloadService::handler(DialogOwner owner) {
    // Only the service holds its shared part, and the hook runs on the main
    // thread: while that part is there, so is the service.
    return [this, owner, alive = std::weak_ptr<Shared>(shared_)](framework::WebWindow* window,
                                                                 framework::DownloadEvent& event) {
        if (alive.expired()) return false;
        Surroundings& s = shared_->s;
        if (event.stage == framework::DownloadEvent::Stage::Started) {
            if (shared_->quitting) return false;
            // A retry of a download that was cut off keeps its entry and its name.
            if (const auto known = s.downloads.find_pending(event.id)) {
                event.path = QFile::decodeName(QByteArray::fromStdString(known->path.native()));
                return true;
            }
            const QString name = requested_name(event);
            auto placed = place_download(s, name);
            if (!placed) {
                std::fprintf(stderr, "Zorvik Mail could not save the download %s: %s\n", qPrintable(name),
                             qPrintable(placed.error()));
                announce_failure(s, name);
                return false;
            }
            if (owner == DialogOwner::DownloadingWindow && window != nullptr) placed->owner_label = window->label();
            event.path = QFile::decodeName(QByteArray::fromStdString(placed->path.native()));
            s.downloads.add_pending(event.id, *placed);
            return true;
        }

        const auto entry = s.downloads.take_pending(event.id);
        if (!entry) return true;
        // On disk now, or never: either way the name is no longer held here.
        s.downloads.release_name(entry->path);
        const fs::path file = event.path.isEmpty() ? entry->path : local_path(event.path);
        if (shared_->quitting) {
            // Cancelled by the quit: the engine's unfinished file goes, and
            // the pages are gone. The target itself was never written, only
            // its name held: a file there now is another program's and stays.
            // A download that completed meanwhile stays where it is (a
            // fetched one goes with the work folder at the next start).
            if (!event.succeeded) remove_quietly(engine_file(file));
            return true;
        }
        if (entry->kind == PendingDownload::Kind::Folder) {
            if (!event.succeeded) return true;  // whatever the engine left stays
            if (is_error_page_download(file)) {
                remove_quietly(file);
                return true;
            }
            finish_download(file);
            return true;
        }
        if (!event.succeeded || is_error_page_download(file)) {
            remove_quietly(file);
            remove_quietly(engine_file(file));
            return true;
        }
        finish_asked_download(entry->name, file, entry->owner_label);
        return true;
    };
}

void DownloadService::wind_down() {
    shared_->quitting = true;
    shared_->s.app.end_downloads();
}

void DownloadService::finish_download(const fs::path& path) {
    Surroundings& s = shared_->s;
    remember_saved_path(s.downloads, path);
    if (const auto label = s.operations.target_mail_window()) {
        s.operations.emit_to_all(downloaded_event, saved_file_info(path).to_json());
        const framework::WebWindow* window = s.app.window(*label);
        if (window != nullptr && window->has_focus()) return;
    }
    shell::Notification notification;
    notification.title = download_notification_title(path);
    notification.body = download_notification_body(path);
    notification.sound = false;
    FileManager& file_manager = s.file_manager;
    s.notifier.show(notification, [&file_manager, path](const QString& activation_token) {
        reveal_in_folder(file_manager, path, activation_token);
    });
}

void DownloadService::finish_asked_download(const QString& name, const fs::path& work_file,
                                            const QString& owner_label) {
    Surroundings& s = shared_->s;
    std::weak_ptr<Shared> weak = shared_;
    ask_save_path(s.app, s.downloads, name,
                  owner_label.isEmpty() ? s.operations.target_mail_window().value_or(QString()) : owner_label,
                  [this, weak, name, work_file](std::optional<fs::path> target) {
                      if (!target) {
                          remove_quietly(work_file);
                          return;
                      }
                      const auto moved = [this, weak, name, work_file, target = *target](MoveOutcome outcome) {
                          const auto shared = weak.lock();
                          if (!shared) return;
                          if (outcome != MoveOutcome::Failed) {
                              finish_download(target);
                              return;
                          }
                          remove_quietly(work_file);
                          announce_failure(shared->s, name);
                      };
                      if (weak.expired()) return;
                      // A copy to another file system may take long: on a
                      // writer thread, back to the main thread with the
                      // outcome. The program's quit waits for it.
                      framework::start_file_writer([moved, work_file, target = *target] {
                          const MoveOutcome outcome = move_download(work_file, target);
                          framework::post_to_main_thread([moved, outcome] { moved(outcome); });
                          // The file is at its place: the work file it was
                          // copied from goes (one that stays goes with the
                          // work folder at the next start).
                          if (outcome == MoveOutcome::Copied) remove_quietly(work_file);
                      });
                  });
}

shell::CommandTable DownloadService::commands() {
    using shell::Execution;
    shell::CommandTable rows;
    Surroundings& s = shared_->s;
    rows.push_back(shell::command_row(QStringLiteral("mail_download_folder"), shell::arguments(),
                                      Execution::Synchronous, [&s](framework::CommandCall& call) {
                                          const auto folder = load_settings(s.app.folders());
                                          call.responder.resolve_json(
                                              folder ? framework::json_string(path_text(*folder)) : QByteArray("null"));
                                      }));
    rows.push_back(shell::command_row(QStringLiteral("mail_ask_each_download"), shell::arguments(),
                                      Execution::Synchronous, [&s](framework::CommandCall& call) {
                                          const framework::Status saved = save_settings(s.app.folders(), std::nullopt);
                                          if (!saved) return call.responder.reject(saved.error());
                                          call.responder.resolve_json("null");
                                      }));
    // A task that only asks: the picker's answer settles the call on the main
    // thread, so no worker waits while the picker is open.
    rows.push_back(shell::command_row(
        QStringLiteral("mail_choose_download_folder"), shell::arguments(), Execution::Task,
        [&s](framework::CommandCall& call) {
            const framework::ResolvedFolders folders = s.app.folders();
            framework::FolderRequest request;
            request.title = QStringLiteral("Choose a folder for downloads");
            request.start_folder = path_text(load_settings(folders).value_or(default_download_folder()));
            request.parent_window_label = QStringLiteral("mail");
            s.app.ask_folder(request, [folders, responder = call.responder](std::optional<QString> chosen) {
                if (!chosen) return responder.resolve_json("null");
                const framework::Status saved = save_settings(folders, local_path(*chosen));
                if (!saved) return responder.reject(saved.error());
                responder.resolve_json(framework::json_string(path_text(local_path(*chosen))));
            });
        }));
    rows.push_back(shell::command_row(QStringLiteral("mail_reveal"),
                                      shell::arguments(shell::argument::text(QStringLiteral("path"))),
                                      Execution::Synchronous, [&s](framework::CommandCall& call, QString path) {
                                          const auto shown = revealable_path(s.downloads, local_path(path));
                                          if (shown) reveal_in_folder(s.file_manager, *shown);
                                          call.responder.resolve_json(shown ? "true" : "false");
                                      }));
    return rows;
}

}  // namespace downloads
