/*
 * Runs a program with its standard output on a pipe, reads the pipe to its end, then collects the
 * exit code. One deadline, fixed before the spawn, covers both the reading loop and the waiting
 * loop. The child leads a process group of its own, so a timeout in either loop can end its
 * helpers in that group too.
 */
#include "desktopauth/child_process.h"

#include "desktopauth/detail/descriptor.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace desktopauth {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A spawn set-up object, made and destroyed by its own pair of calls.
template <typename Object, int (*make)(Object*), int (*destroy)(Object*)>
class SpawnObject {
public:
    SpawnObject() { ok_ = make(&object_) == 0; }
    SpawnObject(const SpawnObject&) = delete;
    SpawnObject& operator=(const SpawnObject&) = delete;
    ~SpawnObject() {
        // Destroying an object whose init call failed is undefined, hence the flag.
        if (ok_) destroy(&object_);
    }
    bool ok() const { return ok_; }
    Object* get() { return &object_; }

private:
    Object object_{};
    bool ok_ = false;
};

using SpawnActions =
    SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

int remaining_milliseconds(Clock::time_point deadline) {
    // Rounds up, so 0.4 ms left gives 1, not 0. Callers take 0 to mean that the deadline has
    // passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// Ends the child's process group and collects the child.
void kill_and_reap(pid_t child) {
    ::kill(-child, SIGKILL);
    // Collecting the killed child keeps it from staying behind as a zombie. An interrupted wait is
    // simply repeated.
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

Result<ProgramOutput> failure(const std::string& program, const std::string& what) {
    return Result<ProgramOutput>::failure(program + ": " + what);
}

}  // namespace

Result<ProgramOutput> run_program(const std::vector<std::string>& arguments, std::chrono::milliseconds time_limit) {
    if (arguments.empty() || arguments.front().empty()) return Result<ProgramOutput>::failure("no program to run");
    const std::string& program = arguments.front();
    const Clock::time_point deadline = Clock::now() + time_limit;

    std::array<int, 2> pipe_ends{-1, -1};
    if (pipe2(pipe_ends.data(), O_CLOEXEC) != 0) return failure(program, "no pipe for its output");
    Descriptor reading(pipe_ends[0]);
    Descriptor writing(pipe_ends[1]);

    SpawnActions actions;
    SpawnAttributes attributes;
    if (!actions.ok() || !attributes.ok()) return failure(program, "could not be prepared");
    // The child performs these actions in the order they are added: the pipe must be copied to
    // standard output before everything from descriptor 3 up is closed. Process group 0 makes the
    // child's own pid the group id, which kill_and_reap relies on when it signals -child.
    if (posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_adddup2(actions.get(), writing.get(), STDOUT_FILENO) != 0 ||
        posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0 ||
        posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1) != 0 ||
        posix_spawnattr_setpgroup(attributes.get(), 0) != 0 ||
        posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP) != 0)
        return failure(program, "could not be prepared");

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t child = -1;
    const int spawned = posix_spawnp(&child, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    // While this process held a writing end, read would never report the end of the output.
    writing.close();
    if (spawned != 0) return failure(program, "could not be started");

    ProgramOutput output;
    std::array<char, 4096> chunk{};
    while (true) {
        pollfd waiting{reading.get(), POLLIN, 0};
        const int ready = poll(&waiting, 1, remaining_milliseconds(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            kill_and_reap(child);
            return failure(program, ready == 0 ? "did not finish in time" : "its output could not be read");
        }
        const ssize_t got = read(reading.get(), chunk.data(), chunk.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) {
            kill_and_reap(child);
            return failure(program, "its output could not be read");
        }
        if (got == 0) break;
        // Output past the limit is still read, so the child doesn't block on a full pipe. With
        // 65000 bytes kept, a chunk of 4096 adds only 536, and later chunks add nothing.
        const std::size_t room = OUTPUT_LIMIT - output.standard_output.size();
        output.standard_output.append(chunk.data(), std::min(room, static_cast<std::size_t>(got)));
    }

    // The output has ended; the child itself may still linger.
    while (true) {
        int status = 0;
        // A child may close its output and run on, so a blocking wait here could outlast the
        // deadline.
        const pid_t waited = waitpid(child, &status, WNOHANG);
        if (waited < 0 && errno == EINTR) continue;
        if (waited < 0) return failure(program, "could not be waited for");
        if (waited == child) {
            output.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return Result<ProgramOutput>::success(std::move(output));
        }
        // Tested only after waitpid, so a child that has already ended counts as finished even at
        // the deadline.
        if (remaining_milliseconds(deadline) == 0) {
            kill_and_reap(child);
            return failure(program, "did not finish in time");
        }
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace desktopauth
