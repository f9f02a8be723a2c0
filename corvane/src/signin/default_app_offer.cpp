#include "signin/default_app_offer.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include "framework/core/application.h"
#include "framework/core/main_thread.h"
#include "support/page_log.h"

namespace signin {

namespace {

const QString make_default_label = QStringLiteral("Make default");

QString text_of(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Shows the dialog from the main thread, when the program is still there.
void show_dialog(framework::MessageDialogRequest request, std::function<void(framework::MessageAnswer)> done) {
    framework::post_to_main_thread([request = std::move(request), done = std::move(done)]() mutable {
        if (auto* app = framework::Application::instance()) app->show_message(request, std::move(done));
    });
}

// Runs the answer off the main thread: it may wait for child processes.
void start_answer(bool make_default, std::optional<std::filesystem::path> data_home) {
    try {
        std::thread([make_default, data_home = std::move(data_home)] {
            answer_default_app_offer(make_default, data_home);
        }).detach();
    } catch (const std::system_error&) {
        std::fprintf(stderr, "Zorvik Mail could not answer the default-app offer: failed to spawn thread\n");
    }
}

}  // namespace

desktopauth::OfferSystem offer_system_of_this_run() {
    desktopauth::OfferSystem system;
    system.data_home = support::user_data_home();
    std::error_code unknown;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", unknown);
    if (!unknown && !executable.empty()) system.executable = executable;
    system.build_folder = ZORVIK_BUILD_FOLDER;
    return system;
}

framework::MessageDialogRequest default_app_offer_request() {
    framework::MessageDialogRequest request;
    request.title = QString::fromLatin1(default_app_dialog_title);
    request.message = text_of(desktopauth::default_app_offer_text(desktopauth::APP_INFO));
    request.kind = framework::MessageKind::Info;
    request.buttons = framework::MessageButtons::ok_cancel();
    request.buttons.ok_label = make_default_label;
    request.buttons.cancel_label = QStringLiteral("Not now");
    return request;
}

framework::MessageDialogRequest default_app_outcome_request(const QString& text) {
    framework::MessageDialogRequest request;
    request.title = QString::fromLatin1(default_app_dialog_title);
    request.message = text;
    request.kind = framework::MessageKind::Info;
    request.buttons = framework::MessageButtons::ok();
    return request;
}

bool is_make_default(const framework::MessageAnswer& answer) {
    return answer.choice == framework::MessageChoice::Affirmative || answer.label == make_default_label;
}

void offer_default_app(const desktopauth::OfferSystem& system, std::chrono::milliseconds delay) {
    if (!desktopauth::should_offer_default_app(desktopauth::APP_INFO, system)) return;
    std::this_thread::sleep_for(delay);
    show_dialog(default_app_offer_request(), [data_home = system.data_home](framework::MessageAnswer answer) {
        start_answer(is_make_default(answer), data_home);
    });
}

void answer_default_app_offer(bool make_default, const std::optional<std::filesystem::path>& data_home) {
    const desktopauth::AppInfo& info = desktopauth::APP_INFO;
    if (!make_default) {
        desktopauth::remember_not_now(info.name, data_home);
        return;
    }
    const std::string outcome = desktopauth::make_default_app(info, data_home);
    show_dialog(default_app_outcome_request(text_of(outcome)), {});
}

std::function<void()> default_app_offer_work() {
    return [] { offer_default_app(offer_system_of_this_run()); };
}

}  // namespace signin
