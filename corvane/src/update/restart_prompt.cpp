#include "update/restart_prompt.h"

#include "update/appimage.h"

#include <pwd.h>
#include <spawn.h>
#include <unistd.h>

#include <QByteArray>
#include <QPointer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <vector>

extern char** environ;

namespace update {
namespace {

const QString restart_now_label = QStringLiteral("Restart now");

namespace fs = std::filesystem;

// Variables that only this launch may use.
const QByteArrayList launch_variables = {
    "APPDIR", "APPIMAGE", "ARGV0", "OWD", "XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"};

QByteArray name_of(const QByteArray& entry) {
    return entry.left(entry.indexOf('='));
}

// A path in its lexically normal form, without a trailing separator.
fs::path normal_form(const QByteArray& text) {
    fs::path path = fs::path(text.toStdString()).lexically_normal();
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

// The folders whose contents were the old AppImage's: $APPDIR as written and
// as it resolves while still mounted. None for a $APPDIR that is not an
// absolute folder below the root.
std::vector<fs::path> old_appimage_folders(const QByteArrayList& environment) {
    std::vector<fs::path> folders;
    for (const QByteArray& entry : environment) {
        if (name_of(entry) != "APPDIR") continue;
        const fs::path appdir = normal_form(entry.mid(entry.indexOf('=') + 1));
        if (!appdir.is_absolute() || !appdir.has_relative_path()) return folders;
        folders.push_back(appdir);
        std::error_code error;
        const fs::path resolved = fs::canonical(appdir, error);
        if (!error && resolved != appdir && resolved.has_relative_path()) folders.push_back(resolved);
    }
    return folders;
}

// The variable's entry with the paths under the old folders taken out of its
// list; nothing when no path is left.
std::optional<QByteArray> without_old_paths(const QByteArray& entry, const std::vector<fs::path>& old_folders) {
    const qsizetype equals = entry.indexOf('=');
    const QByteArrayList paths = entry.mid(equals + 1).split(':');
    QByteArrayList kept;
    for (const QByteArray& path : paths) {
        const fs::path normal = normal_form(path);
        const bool old = normal.is_absolute() && std::ranges::any_of(old_folders, [&normal](const fs::path& folder) {
                             return normal == folder || lies_inside(normal, folder);
                         });
        if (!old) kept << path;
    }
    if (kept.size() == paths.size()) return entry;
    if (kept.isEmpty()) return std::nullopt;
    return entry.left(equals + 1) + kept.join(':');
}

// The user's home folder, as bytes.
QByteArray home_folder() {
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty()) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return QByteArray(entry->pw_dir);
    }
    return QByteArrayLiteral("/");
}

// Starts `program` with `arguments` in `working_directory`, in a session of its
// own, and does not wait for it; false when it could not start there (the
// folder is gone, the program cannot run). Everything goes to the system as
// bytes.
bool start_detached(const std::filesystem::path& program, const QByteArrayList& arguments,
                    const QByteArray& working_directory) {
    std::vector<QByteArray> texts;
    texts.reserve(static_cast<std::size_t>(arguments.size()) + 1);
    texts.emplace_back(QByteArray::fromStdString(program.native()));
    for (const QByteArray& argument : arguments) texts.push_back(argument);
    std::vector<char*> argv;
    for (QByteArray& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    sigset_t none;
    sigemptyset(&none);
    // The new program starts with the default handling of the signals this
    // one ignores (SIGPIPE) or keeps harmless while it quits (SIGTERM, SIGINT,
    // SIGHUP), and none of them blocked. It runs in a session of its own, away
    // from any terminal, as a program started from the desktop.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal_number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Only the standard three descriptors go to the new program.
    bool ready = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;
    if (ready && !working_directory.isEmpty()) {
        ready = posix_spawn_file_actions_addchdir_np(&actions, working_directory.constData()) == 0;
    }
    QByteArrayList current;
    for (char** entry = environ; *entry != nullptr; ++entry) current << QByteArray(*entry);
    QByteArrayList environment = restart_environment(current);
    std::vector<char*> envp;
    for (QByteArray& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    const bool started =
        ready && posix_spawn(&child, argv.front(), &actions, &attributes, argv.data(), envp.data()) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

}  // namespace

QByteArrayList restart_environment(const QByteArrayList& environment) {
    const std::vector<fs::path> old_folders = old_appimage_folders(environment);
    QByteArrayList kept;
    for (const QByteArray& entry : environment) {
        if (launch_variables.contains(name_of(entry))) continue;
        if (const auto cleaned = without_old_paths(entry, old_folders)) kept << *cleaned;
    }
    return kept;
}

void RestartRequest::request(std::filesystem::path program) {
    std::lock_guard lock(mutex_);
    program_ = std::move(program);
}

std::optional<std::filesystem::path> RestartRequest::requested() const {
    std::lock_guard lock(mutex_);
    return program_;
}

RestartAfterExit::RestartAfterExit(QByteArrayList arguments, QByteArray working_directory)
    : arguments_(std::move(arguments)), working_directory_(std::move(working_directory)) {}

RestartAfterExit::~RestartAfterExit() {
    const std::optional<std::filesystem::path> program = request_->requested();
    if (!program) {
        return;
    }
    // The folder the program was started from may be gone by now (a folder
    // that was removed, an unmounted drive), or was gone at launch already, and
    // then the launch has no folder: it starts in the home folder. (Started
    // without a folder, it would start in this process's own, the removed one.)
    const bool started_in_launch_folder =
        !working_directory_.isEmpty() && start_detached(*program, arguments_, working_directory_);
    if (!started_in_launch_folder && !start_detached(*program, arguments_, home_folder())) {
        std::fprintf(stderr, "Zorvik Mail could not start again from %s.\n", program->c_str());
    }
}

framework::MessageDialogRequest update_ready_request(const std::string& version) {
    framework::MessageDialogRequest request;
    request.title = QStringLiteral("Update ready");
    request.message = QStringLiteral(
                          "Zorvik Mail %1 is ready. Restart now to use it, or it starts next time you open "
                          "Zorvik Mail.")
                          .arg(QString::fromStdString(version));
    request.kind = framework::MessageKind::Info;
    request.buttons = framework::MessageButtons::ok_cancel();
    request.buttons.ok_label = restart_now_label;
    request.buttons.cancel_label = QStringLiteral("Later");
    request.text_format = framework::MessageTextFormat::Plain;
    return request;
}

bool restart_confirmed(const framework::MessageAnswer& answer) {
    return answer.choice == framework::MessageChoice::Affirmative || answer.label == restart_now_label;
}

void restart_after_update(bool confirmed, const std::filesystem::path& program, std::shared_ptr<RestartRequest> restart,
                          framework::QuitDoor& door) {
    if (!confirmed) {
        return;
    }
    door.quit(framework::QuitKind::person_asked,
              [door = QPointer<framework::QuitDoor>(&door), restart = std::move(restart),
               program](framework::QuitOutcome outcome) {
                  if (outcome == framework::QuitOutcome::quitting && door &&
                      door->ended_by() == framework::QuitKind::person_asked) {
                      restart->request(program);
                  }
              });
}

}  // namespace update
