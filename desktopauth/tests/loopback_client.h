#pragma once

// A raw TCP client for the tests of the callback server.

#include "desktopauth/callback_server.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>

namespace desktopauth::testing {

// A raw TCP client of the callback server.
class LoopbackClient {
public:
    explicit LoopbackClient(std::uint16_t port);
    LoopbackClient(LoopbackClient&& other) noexcept;
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;
    ~LoopbackClient();

    bool connected() const { return socket_ >= 0; }
    int socket() const { return socket_; }
    // False when the server has gone away.
    bool send(std::string_view bytes);
    void finish_sending();
    // Closes with a reset instead of an orderly end.
    void reset();
    void close();
    // Everything the server sends until it closes, or nothing when the time
    // runs out first. A reset counts as a close.
    std::optional<std::string> receive_until_closed(std::chrono::milliseconds limit);

private:
    int socket_ = -1;
};

// True when nothing listens on the port any more.
bool port_refuses(std::uint16_t port);

// The callback wait running on a thread of its own, as a sign-in attempt runs it.
class RunningWait {
public:
    RunningWait(std::string expected_state, WaitSettings settings = {});
    // Waits on a listener the test made, which may already hold connections.
    RunningWait(Listener listener, std::string expected_state, WaitSettings settings = {});
    ~RunningWait();

    std::uint16_t port() const { return port_; }
    void cancel() { cancelled_ = true; }
    bool finished(std::chrono::milliseconds within);
    // The outcome; fails the test when the wait has not ended in time.
    Result<std::string> outcome(std::chrono::milliseconds within = std::chrono::seconds(30));

private:
    std::atomic<bool> cancelled_{false};
    std::uint16_t port_ = 0;
    std::future<Result<std::string>> result_;
};

// "GET /callback?state=...&code=... HTTP/1.1\r\n" plus a few headers.
std::string callback_request(std::string_view query);

}  // namespace desktopauth::testing
