#pragma once

// A raw TCP client on 127.0.0.1 for tests of loopback servers (the sign-in
// callback server above all): sends bytes as they stand, closes in an orderly
// way or with a reset, and reads until the server closes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A raw TCP client of a server on 127.0.0.1.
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

// A browser's request for the sign-in callback page:
// "GET /callback?<query> HTTP/1.1\r\n" plus a few headers.
std::string callback_request(std::string_view query);
