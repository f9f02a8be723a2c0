#pragma once

// The loopback listening socket of a sign-in attempt.

#include "desktopauth/result.h"

#include <cstdint>

namespace desktopauth {

// A listening TCP socket on 127.0.0.1 at a port the system chose. It is not
// inherited by child processes. Move-only; closes the socket when destroyed.
class Listener {
public:
    Listener() = default;
    Listener(int socket, std::uint16_t port);
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    bool is_open() const { return socket_ >= 0; }
    int socket() const { return socket_; }
    std::uint16_t port() const { return port_; }
    void close();

private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

inline constexpr const char* LISTEN_FAILURE_MESSAGE = "This computer would not let the app wait for the browser.";

// Opens the listener in blocking mode, or fails with LISTEN_FAILURE_MESSAGE.
Result<Listener> listen_for_browser();

}  // namespace desktopauth
