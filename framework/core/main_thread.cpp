#include "framework/core/main_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace framework {
namespace {

std::atomic<bool> loop_ended{false};

// Guards the application object against going away while another thread
// queues a task on it: `accepting` is the application that takes tasks, and
// becomes null when its destructor begins (a post routine runs first thing in
// it). Tasks still queued then are released with it, unrun.
std::mutex posting_mutex;
QCoreApplication* accepting = nullptr;
QCoreApplication* watched = nullptr;

void stop_accepting() {
    std::lock_guard lock(posting_mutex);
    accepting = nullptr;
}

// Notes when the event loop ends and when the application object goes, once
// for each application object. Call with posting_mutex held.
void watch_the_loop(QCoreApplication* application) {
    if (watched == application) return;
    watched = application;
    accepting = application;
    loop_ended = false;
    QObject::connect(application, &QCoreApplication::aboutToQuit, [] { loop_ended = true; });
    qAddPostRoutine(stop_accepting);
}

// Queues the task on the application while it takes tasks; false when it is
// gone or going (the task is then dropped).
bool queue(std::function<void()> task) {
    std::lock_guard lock(posting_mutex);
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return false;
    watch_the_loop(application);
    if (accepting != application) return false;
    QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
    return true;
}

}  // namespace

bool on_main_thread() {
    const auto* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

void post_to_main_thread(std::function<void()> task) {
    if (!task) return;
    queue(std::move(task));
}

void run_on_main_thread(std::function<void()> task) {
    if (!task) return;
    if (on_main_thread()) {
        task();
        return;
    }
    post_to_main_thread(std::move(task));
}

bool run_on_main_thread_and_wait(std::function<void()> task) {
    if (!task) return true;
    if (on_main_thread()) {
        task();
        return true;
    }
    if (loop_ended) return false;

    enum class Stage { Waiting, Running, Done, Abandoned };
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        Stage stage = Stage::Waiting;
    };
    auto shared = std::make_shared<Shared>();
    const bool queued = queue([shared, task = std::move(task)] {
        {
            std::lock_guard lock(shared->mutex);
            if (shared->stage == Stage::Abandoned) return;
            shared->stage = Stage::Running;
        }
        task();
        std::lock_guard lock(shared->mutex);
        shared->stage = Stage::Done;
        shared->changed.notify_all();
    });
    if (!queued) return false;

    std::unique_lock lock(shared->mutex);
    while (shared->stage != Stage::Done) {
        shared->changed.wait_for(lock, std::chrono::milliseconds(50));
        // The loop is gone and the task never started: it never will.
        if (loop_ended && shared->stage == Stage::Waiting) {
            shared->stage = Stage::Abandoned;
            return false;
        }
    }
    return true;
}

}  // namespace framework
