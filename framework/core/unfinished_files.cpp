#include "framework/core/unfinished_files.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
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
    static auto* files = new std::map<const UnfinishedFile*, Registered>();  // outlives every writer
    return *files;
}
// Set once the process ends before its files are finished; a file's last
// step reads it under the registry's lock.
std::atomic<bool> ending{false};

// Interrupts what a writer waits for in the system: its call returns with
// EINTR where the file system lets it, and the writer lets go of its file,
// which can then be removed.
const int interrupt_signal = SIGRTMIN + 8;

void interrupt_writers(const std::vector<pthread_t>& writers) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the call returns
    if (::sigaction(interrupt_signal, &action, nullptr) != 0) return;
    for (const pthread_t writer : writers) ::pthread_kill(writer, interrupt_signal);
}

// How long the quit waits for the files given up to be removed. A folder that
// heeds interruptions lets its writers go at once, and the removal takes
// moments; one that does not (many network and FUSE folders) holds the
// writer's file, and the removal with it, until it answers: the quit then goes
// on without it.
constexpr auto longest_wait_for_removal = std::chrono::seconds(1);

// The writers under way. Never destroyed: a writer that waits for its folder
// may outlive everything else in the process.
struct Writers {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    // Once the files are given up: when, and whether what their writers
    // registered is removed.
    std::optional<Clock::time_point> given_up;
    bool removed = false;
};
Writers& writers() {
    static auto* all = new Writers();
    return *all;
}

void writer_ended() {
    Writers& all = writers();
    const std::lock_guard lock(all.mutex);
    --all.running;
    all.changed.notify_all();
}

// Interrupts the writers, then removes what they registered; the quit that
// waits for the writers then goes on.
void remove_given_up_files() {
    std::vector<std::filesystem::path> paths;
    {
        const std::lock_guard lock(registry_mutex);
        std::vector<pthread_t> interrupted;
        for (const auto& [file, registered] : registry()) {
            interrupted.push_back(registered.writer);
            std::ranges::copy(registered.paths, std::back_inserter(paths));
        }
        // Each writer is there while its file is registered.
        interrupt_writers(interrupted);
    }
    for (const std::filesystem::path& path : paths) ::unlink(path.c_str());
    Writers& all = writers();
    const std::lock_guard lock(all.mutex);
    all.removed = true;
    all.changed.notify_all();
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

void start_file_writer(std::function<void()> write) {
    Writers& all = writers();
    {
        const std::lock_guard lock(all.mutex);
        ++all.running;
    }
    try {
        std::thread([write = std::move(write)] {
            write();
            writer_ended();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to write on: written here, rather than not at all.
        write();
        writer_ended();
    }
}

void wait_for_file_writers() {
    Writers& all = writers();
    std::unique_lock lock(all.mutex);
    for (;;) {
        if (all.running == 0 || all.removed) return;
        if (!all.given_up) {
            all.changed.wait(lock);
            continue;
        }
        if (all.changed.wait_until(lock, *all.given_up + longest_wait_for_removal) == std::cv_status::timeout) return;
    }
}

Clock::time_point last_file_progress() {
    return Clock::time_point(Clock::duration(last_progress.load()));
}

void give_up_unfinished_files() {
    // A writer that reaches its last step from now on finishes nothing.
    ending.store(true);
    {
        Writers& all = writers();
        const std::lock_guard lock(all.mutex);
        all.given_up = Clock::now();
        all.changed.notify_all();
    }
    // The removal may wait for a folder that no longer answers, and for a
    // file's last step under way there (which then either finished the file
    // or left what it registered): on a thread of its own.
    try {
        std::thread(remove_given_up_files).detach();
    } catch (const std::system_error&) {
        // No thread to remove them with: they stay, and the quit goes on.
    }
}

}  // namespace framework
