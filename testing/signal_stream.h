#pragma once

// Signals sent to a process again and again, from a thread of the test, until
// the process is gone or the stream is stopped: what arrives while a program
// quits. The process is held by a descriptor, so that its id, once free and
// taken by another process, is not signalled.

#include <sys/syscall.h>
#include <unistd.h>

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <utility>
#include <vector>

class SignalStream {
public:
    // The signals go in turn, one a millisecond.
    SignalStream(qint64 process_id, std::vector<int> signal_numbers)
        : descriptor_(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(process_id), 0U))),
          signal_numbers_(std::move(signal_numbers)) {
        if (descriptor_ < 0 || signal_numbers_.empty()) return;
        thread_ = std::thread([this] {
            for (std::size_t next = 0; !stop_.load(); next = (next + 1) % signal_numbers_.size()) {
                if (::syscall(SYS_pidfd_send_signal, descriptor_, signal_numbers_[next], nullptr, 0U) != 0) break;
                ++sent_;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~SignalStream() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    SignalStream(const SignalStream&) = delete;
    SignalStream& operator=(const SignalStream&) = delete;

    // False when the process could not be held (it was gone already).
    bool streaming() const { return thread_.joinable(); }
    // How many signals reached the process so far.
    int sent() const { return sent_.load(); }

private:
    int descriptor_;
    std::vector<int> signal_numbers_;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};
