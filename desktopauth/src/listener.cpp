/*
 * Opens an IPv4 loopback socket on a port chosen by the system and hands it over as a move-only
 * owner. The open function creates, binds and listens, then reads the port back, and only then
 * wraps the raw descriptor. Until that point each failing step has to close the descriptor itself;
 * afterwards the owner's destructor does.
 */
#include "desktopauth/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace desktopauth {

namespace {

constexpr int BACKLOG = 128;

struct AddressListDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// The port the system bound the socket to, or 0 when it cannot be read.
std::uint16_t bound_port(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    // Ports are stored in network byte order: the bytes 0xC3 0x50 read back as 50000.
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

}  // namespace

Listener::Listener(int socket, std::uint16_t port) : socket_(socket), port_(port) {}

Listener::Listener(Listener&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)), port_(std::exchange(other.port_, 0)) {}

Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        // The socket held so far is released first, or its descriptor would leak when overwritten.
        close();
        socket_ = std::exchange(other.socket_, -1);
        port_ = std::exchange(other.port_, 0);
    }
    return *this;
}

Listener::~Listener() {
    close();
}

void Listener::close() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
}

Result<Listener> listen_for_browser() {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Port "0" asks the kernel for a free port; the numeric flags keep name lookups out.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    if (getaddrinfo("127.0.0.1", "0", &hints, &found) != 0 || found == nullptr)
        return Result<Listener>::failure(LISTEN_FAILURE_MESSAGE);
    const std::unique_ptr<addrinfo, AddressListDeleter> addresses(found);

    for (const addrinfo* address = addresses.get(); address != nullptr; address = address->ai_next) {
        // Setting close-on-exec at creation leaves no gap in which another thread could start a
        // program that inherits the socket.
        const int socket = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (socket < 0) continue;
        if (bind(socket, address->ai_addr, address->ai_addrlen) != 0 || listen(socket, BACKLOG) != 0) {
            ::close(socket);
            continue;
        }
        const std::uint16_t port = bound_port(socket);
        if (port == 0) {
            ::close(socket);
            return Result<Listener>::failure(LISTEN_FAILURE_MESSAGE);
        }
        return Result<Listener>::success(Listener(socket, port));
    }
    return Result<Listener>::failure(LISTEN_FAILURE_MESSAGE);
}

}  // namespace desktopauth
