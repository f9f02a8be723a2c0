/*
 * Wraps one blocking IPv4 socket that is connected on construction, where -1 stands for a failed,
 * closed or moved-from connection. A test sends its bytes, may end its sending side, and then
 * collects the reply until the server closes. port_refuses() uses the same connect step to probe a
 * port.
 */
#include "testing/loopback_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace {

int connect_socket(std::uint16_t port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

}  // namespace

LoopbackClient::LoopbackClient(std::uint16_t port) : socket_(connect_socket(port)) {}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
LoopbackClient::LoopbackClient(LoopbackClient&& other) noexcept : socket_(std::exchange(other.socket_, -1)) {}

LoopbackClient::~LoopbackClient() {
    close();
}

bool LoopbackClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
        // and could end the test process. One call may take only part of the bytes, hence the
        // loop.
        const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void LoopbackClient::finish_sending() {
    // Only the sending side ends; the server sees end of input and its reply can still be read.
    shutdown(socket_, SHUT_WR);
}

void LoopbackClient::reset() {
    // Lingering switched on with a time of zero makes close() drop the connection with a reset.
    const linger abortive{1, 0};
    setsockopt(socket_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close();
}

void LoopbackClient::close() {
    if (socket_ >= 0) ::close(socket_);
    // Forgetting the descriptor makes a second close harmless, such as the destructor's after
    // reset().
    socket_ = -1;
}

std::optional<std::string> LoopbackClient::receive_until_closed(std::chrono::milliseconds limit) {
    if (socket_ < 0) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string received;
    char chunk[4096];
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd readable{socket_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the deadline decides.
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t got = recv(socket_, chunk, sizeof chunk, 0);
        if (got > 0) {
            received.append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // An orderly end (0) and an error such as a reset both arrive here, with the bytes
        // gathered so far.
        return received;
    }
}

bool port_refuses(std::uint16_t port) {
    const int socket = connect_socket(port);
    if (socket < 0) return errno == ECONNREFUSED;
    ::close(socket);
    return false;
}

std::string callback_request(std::string_view query) {
    return "GET /callback?" + std::string(query) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\nAccept: text/html\r\n\r\n";
}
