#include "update/restart_prompt.h"

#include "framework/core/main_thread.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>

namespace update {
namespace {

const QString restart_now_label = QStringLiteral("Restart now");

}  // namespace

void RestartRequest::request(std::filesystem::path program) {
    std::lock_guard lock(mutex_);
    program_ = std::move(program);
}

std::optional<std::filesystem::path> RestartRequest::requested() const {
    std::lock_guard lock(mutex_);
    return program_;
}

RestartAfterExit::RestartAfterExit(QStringList arguments, QString working_directory)
    : arguments_(std::move(arguments)), working_directory_(std::move(working_directory)) {}

RestartAfterExit::~RestartAfterExit() {
    const std::optional<std::filesystem::path> program = request_->requested();
    if (!program) {
        return;
    }
    const QString path = QString::fromStdString(program->string());
    if (!QProcess::startDetached(path, arguments_, working_directory_)) {
        std::fprintf(stderr, "Zorvik Mail could not start again from %s.\n", qPrintable(path));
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
