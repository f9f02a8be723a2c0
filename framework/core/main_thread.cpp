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

// Notes when the event loop ends, so that waiting threads give up.
void watch_the_loop(QCoreApplication* application) {
  static std::once_flag once;
  std::call_once(once, [application] {
    QObject::connect(application, &QCoreApplication::aboutToQuit, [] { loop_ended = true; });
  });
}

}  // namespace

bool on_main_thread() {
  const auto* application = QCoreApplication::instance();
  return application != nullptr && QThread::currentThread() == application->thread();
}

void post_to_main_thread(std::function<void()> task) {
  auto* application = QCoreApplication::instance();
  if (application == nullptr || !task) return;
  watch_the_loop(application);
  QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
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
  auto* application = QCoreApplication::instance();
  if (application == nullptr || loop_ended) return false;
  watch_the_loop(application);

  enum class Stage { Waiting, Running, Done, Abandoned };
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    Stage stage = Stage::Waiting;
  };
  auto shared = std::make_shared<Shared>();
  QMetaObject::invokeMethod(
      application,
      [shared, task = std::move(task)] {
        {
          std::lock_guard lock(shared->mutex);
          if (shared->stage == Stage::Abandoned) return;
          shared->stage = Stage::Running;
        }
        task();
        std::lock_guard lock(shared->mutex);
        shared->stage = Stage::Done;
        shared->changed.notify_all();
      },
      Qt::QueuedConnection);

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
