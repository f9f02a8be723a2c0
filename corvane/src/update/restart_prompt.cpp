#include "update/restart_prompt.h"

#include "framework/core/main_thread.h"

#include <spawn.h>

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <vector>

extern char** environ;

namespace update {
namespace {

const QString restart_now_label = QStringLiteral("Restart now");

// Starts `program` with `arguments` in `working_directory`, in a session of its
// own, and does not wait for it. Everything goes to the system as bytes.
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
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    bool ready = true;
    if (!working_directory.isEmpty()) {
        ready = posix_spawn_file_actions_addchdir_np(&actions, working_directory.constData()) == 0;
    }
    pid_t child = 0;
    const bool started = ready && posix_spawn(&child, argv.front(), &actions, &attributes, argv.data(), environ) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

}  // namespace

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
    if (!start_detached(*program, arguments_, working_directory_)) {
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

void restart_after_update(bool confirmed, const std::filesystem::path& program, RestartRequest& restart) {
    if (!confirmed) {
        return;
    }
    restart.request(program);
    framework::run_on_main_thread([] { QCoreApplication::quit(); });
}

}  // namespace update
