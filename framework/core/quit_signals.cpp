#include "framework/core/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>

namespace framework {

namespace {

// The pipe's writing end, for the handler; -1 while no object is installed.
std::atomic<int> wake_descriptor{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Async-signal-safe: one byte into the non-blocking pipe. A full pipe already
// holds a wake-up, so a byte that does not fit is not missed.
void wake_event_loop(int) {
    const int saved_errno = errno;
    const int descriptor = wake_descriptor.load(std::memory_order_relaxed);
    if (descriptor >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(descriptor, &byte, 1);
    }
    errno = saved_errno;
}

}  // namespace

QuitOnSignals::QuitOnSignals(QuitDoor& door, QObject* parent) : QObject(parent), door_(door) {
    if (wake_descriptor.load() >= 0) return;  // another object handles them
    if (::pipe2(pipe_.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        pipe_ = {-1, -1};
        return;
    }
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitOnSignals::woken);
    // Once the loop has ended, a later signal must not end a loop that the
    // quit itself may run.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, notifier_, [this] {
        notifier_->setEnabled(false);
        loop_ended_ = true;
    });
    wake_descriptor.store(pipe_[1]);

    struct sigaction action {};
    action.sa_handler = wake_event_loop;
    sigemptyset(&action.sa_mask);
    // Calls that other threads are in go on rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (std::size_t index = 0; index < signals_handled.size(); ++index) {
        struct sigaction& earlier = earlier_[index];
        if (::sigaction(signals_handled[index], nullptr, &earlier) != 0) continue;
        if (earlier.sa_handler == SIG_IGN) continue;
        replaced_[index] = ::sigaction(signals_handled[index], &action, nullptr) == 0;
    }
    installed_ = true;
}

QuitOnSignals::~QuitOnSignals() {
    if (!installed_) return;
    const bool quitting = loop_ended_ || door_.ended_by().has_value();
    if (!quitting) {
        for (std::size_t index = 0; index < signals_handled.size(); ++index) {
            if (replaced_[index]) ::sigaction(signals_handled[index], &earlier_[index], nullptr);
        }
    }
    // While quitting, the handler stays and does nothing from here on.
    wake_descriptor.store(-1);
    delete notifier_;
    if (quitting) {
        // A handler running on another thread at this moment may still write
        // to the pipe: it stays open until the process exits (it is not
        // inherited by a program started from this one), so that the byte
        // cannot reach a descriptor opened meanwhile by the orderly quit.
        return;
    }
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void QuitOnSignals::woken() {
    std::array<char, 64> bytes{};
    while (::read(pipe_[0], bytes.data(), bytes.size()) > 0) {
    }
    notifier_->setEnabled(false);
    // Nothing is asked: no window may refuse to close, no page is asked to stay.
    door_.quit(QuitKind::end_of_session);
}

}  // namespace framework
