/*
 * Decides whether to offer becoming the default email app, shows the offer after a delay and
 * carries out the answer. The closure from work() runs the decision and the wait on the thread
 * that calls it, then posts the dialog to the main thread; the dialog's callback starts an answer
 * thread, which posts a second dialog only after an acceptance. The closure, the callback and the
 * object share one record with the stop flag and the answer threads. wind_down() sets that flag,
 * wakes the wait and joins the answers.
 */
#include "signin/default_app_offer.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "framework/core/application.h"
#include "framework/core/main_thread.h"
#include "support/page_log.h"

namespace signin {

namespace {

// The button and is_make_default() share this text, so an answer that carries the label still
// matches after a rewording.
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

}  // namespace

struct DefaultAppOffer::Shared {
    // Waits for the delay; false when the program quits meanwhile.
    bool wait(std::chrono::milliseconds delay) {
        std::unique_lock lock(mutex);
        // wait_for returns the predicate's value: a stop set before or during the wait gives true,
        // which is negated; a full delay without a stop gives false, hence true here.
        return !changed.wait_for(lock, delay, [this] { return stopped; });
    }

    // Runs the answer off the main thread (it may wait for child processes),
    // on a thread that quitting waits for.
    void start_answer(bool make_default, std::optional<std::filesystem::path> data_home) {
        // The lock keeps the push apart from wind_down(), which moves the same vector out.
        std::lock_guard lock(mutex);
        try {
            answers.emplace_back([make_default, data_home = std::move(data_home)] {
                answer_default_app_offer(make_default, data_home);
            });
        } catch (const std::system_error&) {
            std::fprintf(stderr, "Zorvik Mail could not answer the default-app offer: failed to spawn thread\n");
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    std::vector<std::thread> answers;
};

DefaultAppOffer::DefaultAppOffer() : shared_(std::make_shared<Shared>()) {}

DefaultAppOffer::~DefaultAppOffer() {
    wind_down();
}

std::function<void()> DefaultAppOffer::work() {
    return work(offer_system_of_this_run());
}

std::function<void()> DefaultAppOffer::work(desktopauth::OfferSystem system, std::chrono::milliseconds delay) {
    // Captures the shared record, not this, so the closure and a late dialog callback stay valid
    // after the object is gone.
    return [shared = shared_, system = std::move(system), delay] {
        if (!desktopauth::should_offer_default_app(desktopauth::APP_INFO, system)) return;
        if (!shared->wait(delay)) return;
        show_dialog(default_app_offer_request(),
                    [shared, data_home = system.data_home](framework::MessageAnswer answer) {
                        shared->start_answer(is_make_default(answer), data_home);
                    });
    };
}

void DefaultAppOffer::wind_down() {
    std::vector<std::thread> answers;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopped = true;
        shared_->changed.notify_all();
        // Taken out under the lock but joined after it is released: the waiting offer thread needs
        // the mutex to return from its wait. A second call, such as the destructor's after an
        // explicit one, finds no threads and joins nothing.
        answers = std::move(shared_->answers);
        shared_->answers.clear();
    }
    for (std::thread& answer : answers) answer.join();
}

desktopauth::OfferSystem offer_system_of_this_run() {
    desktopauth::OfferSystem system;
    system.data_home = support::user_data_home();
    std::error_code unknown;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", unknown);
    // When the link cannot be read, the field keeps its default value.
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

void answer_default_app_offer(bool make_default, const std::optional<std::filesystem::path>& data_home) {
    const desktopauth::AppInfo& info = desktopauth::APP_INFO;
    if (!make_default) {
        desktopauth::remember_not_now(info.name, data_home);
        return;
    }
    const std::string outcome = desktopauth::make_default_app(info, data_home);
    // Posted, because this runs on an answer thread; nothing depends on how the user closes the
    // dialog, so the callback is empty.
    show_dialog(default_app_outcome_request(text_of(outcome)), {});
}

}  // namespace signin
