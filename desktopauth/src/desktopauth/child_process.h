#pragma once

// Running a child program and reading what it printed.

#include "desktopauth/result.h"

#include <chrono>
#include <string>
#include <vector>

namespace desktopauth {

// What a child process printed and how it ended.
struct ProgramOutput {
    std::string standard_output;  // at most OUTPUT_LIMIT bytes; the rest is read and dropped
    int exit_code = -1;           // the code of a normal exit; -1 when a signal ended it
};

// The most of a child's standard output that is kept.
inline constexpr std::size_t OUTPUT_LIMIT = 64 * 1024;

// Runs `arguments[0]` (looked up in PATH) with the other arguments, each
// passed as an argument of its own and never through a shell. The child gets
// no input, its standard error goes nowhere and it inherits no descriptor but
// the first three. It runs in a process group of its own, and when it (or
// anything it started that still holds its output) has not finished within
// `time_limit`, the whole group is killed and the run fails. Fails too when
// the program cannot be started. The messages are for standard error, not for
// the user.
Result<ProgramOutput> run_program(const std::vector<std::string>& arguments, std::chrono::milliseconds time_limit);

}  // namespace desktopauth
