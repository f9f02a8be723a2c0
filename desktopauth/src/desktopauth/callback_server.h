#pragma once

// The loopback callback server: waiting for the browser's return with the
// sign-in code, and its limits.

#include "desktopauth/listener.h"
#include "desktopauth/result.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace desktopauth {

// Limits of the callback wait. The defaults are the program's; tests shorten
// the times.
struct WaitSettings {
    // The whole wait, on a monotonic clock from its start.
    std::chrono::milliseconds deadline{600'000};
    // Longest pause between two looks at the cancel flag and the deadline.
    std::chrono::milliseconds poll_interval{100};
    // A connection that sends nothing for this long is closed without a reply.
    std::chrono::milliseconds receive_timeout{5'000};
    // Total time one connection may take to deliver its request line.
    std::chrono::milliseconds connection_budget{10'000};
    // After a reply, how long what the client still sends is read off before
    // closing, so the reply is not cut off by a reset.
    std::chrono::milliseconds read_off_time{500};
    // Pause before accepting again when the process is out of descriptors or
    // buffers.
    std::chrono::milliseconds accept_backoff{100};
    // Longest request line, line end included; a longer one gets no reply.
    std::size_t line_limit = 8192;
    // Connections served at once; beyond it the oldest one is dropped.
    std::size_t connection_limit = 32;
};

// Serves the browser's callback on the listener until the first request for
// "/callback?" is judged, and returns the sign-in code, or a sentence for the
// user. An empty message means the wait was cancelled and nothing is to be
// shown. The listener is taken over and closed before this returns; every
// connection still open is closed too. Requests for other paths get a 404
// page and the wait goes on. Blocks the calling thread.
Result<std::string> wait_for_callback(Listener listener, std::string_view expected_state,
                                      const std::atomic<bool>& cancelled, const WaitSettings& settings = {});

// True for the outcome of a cancelled wait.
inline bool is_cancelled(const Result<std::string>& outcome) {
    return !outcome.ok() && outcome.error().empty();
}

}  // namespace desktopauth
