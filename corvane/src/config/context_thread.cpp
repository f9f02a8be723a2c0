/*
 * Runs a task on a POSIX thread and hands its outcome back to the caller as a status. The caller
 * and the thread share one ContextThread on the caller's stack: the thread records an escaped
 * exception there, and the caller reads it only after joining.
 */
#include "config/context_thread.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>

namespace config {
namespace {

struct ContextThread {
    const std::function<void()>* task = nullptr;
    std::optional<QString> failure;  // the escaped exception's text
};

void* run_context_thread(void* argument) {
    auto* thread = static_cast<ContextThread*>(argument);
    pthread_setname_np(pthread_self(), "context");
    // An exception that left a thread's start function would end the process through
    // std::terminate, so it is turned into text here.
    try {
        (*thread->task)();
    } catch (const std::exception& error) {
        thread->failure = QString::fromLocal8Bit(error.what());
    } catch (...) {
        thread->failure = QStringLiteral("an unknown error");
    }
    return nullptr;
}

common::Failure<StartupFailure> thread_failure(int error_number) {
    return {StartupFailure{QStringLiteral("unable to create thread with 8MiB stack: ") +
                               QString::fromLocal8Bit(std::strerror(error_number)),
                           context_failure_exit_code}};
}

}  // namespace

common::Status<StartupFailure> run_on_context_thread(const std::function<void()>& task, std::size_t stack_size) {
    ContextThread thread;
    thread.task = &task;

    pthread_attr_t attributes;
    if (const int error = pthread_attr_init(&attributes); error != 0) return thread_failure(error);
    // The pthread calls return their error number rather than set errno. A refused size skips
    // pthread_create, and both failures are reported after the attributes are destroyed.
    int error = pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t handle{};
    if (error == 0) error = pthread_create(&handle, &attributes, &run_context_thread, &thread);
    pthread_attr_destroy(&attributes);
    if (error != 0) return thread_failure(error);
    // The join must come before the read of `failure`, and before `thread` goes out of scope.
    pthread_join(handle, nullptr);

    if (thread.failure)
        return common::Failure<StartupFailure>{
            StartupFailure{context_failure_text(*thread.failure), context_failure_exit_code}};
    return common::Status<StartupFailure>::success();
}

QString context_failure_text(const QString& error) {
    return QStringLiteral("Zorvik Mail could not create the generated application context: ") + error;
}

QString could_not_start_text(const QString& error) {
    return QStringLiteral("Zorvik Mail could not start: ") + error;
}

}  // namespace config
