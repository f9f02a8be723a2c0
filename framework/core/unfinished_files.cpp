#include "framework/core/unfinished_files.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace framework {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<Clock::rep> last_progress{0};

void note_progress() {
    last_progress.store(Clock::now().time_since_epoch().count());
}

// A file under way: its writer, and what to remove of it.
struct Registered {
    pthread_t writer;
    std::vector<std::filesystem::path> paths;
};

// The files under way; under the lock.
std::mutex registry_mutex;
std::map<const UnfinishedFile*, Registered>& registry() {
    static auto* files = new std::map<const UnfinishedFile*, Registered>();  // outlives every writer thread
    return *files;
}
// Set, under the lock, once the process ends before its files are finished.
std::atomic<bool> ending{false};

// Interrupts what a writer waits for in the system: its call returns with
// EINTR where the file system lets it.
const int interrupt_signal = SIGRTMIN + 8;

void interrupt_writers(const std::vector<pthread_t>& writers) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the call returns
    if (::sigaction(interrupt_signal, &action, nullptr) != 0) return;
    for (const pthread_t writer : writers) ::pthread_kill(writer, interrupt_signal);
}

}  // namespace

UnfinishedFile::UnfinishedFile() {
    note_progress();
    const std::lock_guard lock(registry_mutex);
    registry().emplace(this, Registered{::pthread_self(), {}});
}

UnfinishedFile::~UnfinishedFile() {
    const std::lock_guard lock(registry_mutex);
    registry().erase(this);
}

void UnfinishedFile::add(const std::filesystem::path& path) {
    const std::lock_guard lock(registry_mutex);
    if (const auto file = registry().find(this); file != registry().end()) file->second.paths.push_back(path);
}

void UnfinishedFile::progressed() {
    note_progress();
}

bool UnfinishedFile::abandoned() const {
    return ending.load();
}

bool UnfinishedFile::finish(const std::function<bool()>& last_step) {
    const std::lock_guard lock(registry_mutex);
    registry().erase(this);
    if (ending.load()) return false;
    const bool finished = last_step();
    note_progress();
    return finished;
}

Clock::time_point last_file_progress() {
    return Clock::time_point(Clock::duration(last_progress.load()));
}

void give_up_unfinished_files() {
    // Removing may wait for a folder that no longer answers, and for a file's
    // last step under way there: on a thread of its own.
    try {
        std::thread([] {
            std::vector<std::filesystem::path> paths;
            {
                const std::lock_guard lock(registry_mutex);
                ending.store(true);
                std::vector<pthread_t> writers;
                for (const auto& [file, registered] : registry()) {
                    writers.push_back(registered.writer);
                    std::ranges::copy(registered.paths, std::back_inserter(paths));
                }
                // A writer in the middle of a write holds its file: the write
                // goes first. Each writer is there while its file is
                // registered.
                interrupt_writers(writers);
            }
            for (const std::filesystem::path& path : paths) ::unlink(path.c_str());
        }).detach();
    } catch (const std::system_error&) {
        ending.store(true);  // no thread to remove them with: they stay
    }
}

}  // namespace framework
