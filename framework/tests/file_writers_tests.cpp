// The writers of files that a person asked for, as the program's quit waits
// for them: whole while they write, and no longer once the files are given up
// at the end of the process, when a writer may wait for a folder that does
// not answer. Giving up lasts for the rest of the process: one test.

#include "framework/core/unfinished_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds a writer where a folder that does not answer would, until released.
struct Folder {
    std::mutex mutex;
    std::condition_variable changed;
    bool registered = false;
    bool answers = false;
    bool writer_ended = false;
    bool finished = false;
    bool abandoned = false;

    template <typename Predicate>
    bool wait_for(Predicate predicate, std::chrono::milliseconds longest = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, longest, predicate);
    }
    void set(bool Folder::*flag) {
        const std::lock_guard lock(mutex);
        this->*flag = true;
        changed.notify_all();
    }
};

bool becomes_true(const std::function<bool()>& condition) {
    for (int step = 0; step < 500; ++step) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

TEST(FileWriters, TheQuitWaitsForEachWriterUntilTheFilesAreGivenUp) {
    const fs::path folder = fs::temp_directory_path() / ("file-writers-" + std::to_string(::getpid()));
    fs::create_directories(folder);

    // A writer that takes its time is waited for whole.
    std::atomic<bool> written{false};
    framework::start_file_writer([&written] {
        std::this_thread::sleep_for(200ms);
        written = true;
    });
    framework::wait_for_file_writers();
    EXPECT_TRUE(written);

    // A writer whose folder stops answering: its hidden partial file is
    // registered, and it waits.
    const fs::path partial = folder / ".report.bin.XXXXXX";
    std::ofstream(partial) << "part of it";
    auto held = std::make_shared<Folder>();
    framework::start_file_writer([held, partial] {
        framework::UnfinishedFile unfinished;
        unfinished.add(partial);
        held->set(&Folder::registered);
        held->wait_for([&] { return held->answers; }, 60s);
        held->abandoned = unfinished.abandoned();
        held->finished = unfinished.finish([] { return true; });
        held->set(&Folder::writer_ended);
    });
    ASSERT_TRUE(held->wait_for([&] { return held->registered; }));

    std::atomic<bool> waited{false};
    std::thread quit([&waited] {
        framework::wait_for_file_writers();
        waited = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(waited) << "the quit did not wait for a writer under way";

    // Given up: what the writer registered goes, and then the quit goes on
    // while the writer still waits.
    framework::give_up_unfinished_files();
    EXPECT_TRUE(becomes_true([&] { return waited.load(); })) << "the quit still waits for a given-up writer";
    quit.join();
    EXPECT_FALSE(fs::exists(partial)) << "the quit went on before the partial file was removed";
    EXPECT_FALSE(held->writer_ended);

    // The folder answers again: the writer finds its file given up, finishes
    // nothing, and ends with what it held.
    held->set(&Folder::answers);
    ASSERT_TRUE(held->wait_for([&] { return held->writer_ended; }));
    EXPECT_TRUE(held->abandoned);
    EXPECT_FALSE(held->finished);

    // A writer started after the files were given up is not waited for: the
    // process ends.
    framework::start_file_writer([] { std::this_thread::sleep_for(60s); });
    const auto asked = std::chrono::steady_clock::now();
    framework::wait_for_file_writers();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    fs::remove_all(folder);
}

}  // namespace
