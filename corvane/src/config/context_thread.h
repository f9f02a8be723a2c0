#pragma once

// Start-up builds the application context on a thread of its own with an 8 MiB
// stack and waits for it. std::thread cannot set a stack size, so this uses
// POSIX thread attributes directly.

#include "common/result.h"

#include <QString>

#include <cstddef>
#include <functional>

namespace config {

inline constexpr std::size_t context_thread_stack_size = 8 * 1024 * 1024;

// Exit code when the context thread cannot be made or the build fails.
inline constexpr int context_failure_exit_code = 101;
// Exit code when the application cannot be built from the context. The program
// never reports a failed start as success.
inline constexpr int application_failure_exit_code = 1;

struct StartupFailure {
    QString message;  // one line, without the line break
    int exit_code = context_failure_exit_code;
};

// Runs `task` on a new thread named "context" with `stack_size` bytes of stack and
// waits for it to end.
//  - The thread cannot be created: "unable to create thread with 8MiB stack: "
//    followed by the system's reason; exit code 101.
//  - `task` throws: "Zorvik Mail could not create the generated application
//    context: " followed by the exception's text; exit code 101.
// Success otherwise.
common::Status<StartupFailure> run_on_context_thread(const std::function<void()>& task,
                                                     std::size_t stack_size = context_thread_stack_size);

// "Zorvik Mail could not create the generated application context: " followed
// by `error`: a build on the context thread that failed or threw.
QString context_failure_text(const QString& error);

// "Zorvik Mail could not start: " followed by `error`.
QString could_not_start_text(const QString& error);

}  // namespace config
