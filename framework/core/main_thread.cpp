#include "framework/core/main_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace framework {

bool on_main_thread() {
  const auto* application = QCoreApplication::instance();
  return application != nullptr && QThread::currentThread() == application->thread();
}

void post_to_main_thread(std::function<void()> task) {
  auto* application = QCoreApplication::instance();
  if (application == nullptr || !task) return;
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
  if (application == nullptr || QCoreApplication::closingDown()) return false;
  bool ran = false;
  QMetaObject::invokeMethod(
      application,
      [&] {
        task();
        ran = true;
      },
      Qt::BlockingQueuedConnection);
  return ran;
}

}  // namespace framework
