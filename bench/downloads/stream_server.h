#pragma once
// A loopback HTTP server on its own thread for the download benchmarks:
// "/bytes/<n>" answers n bytes of a fixed pattern as a download, any other
// path a small page. Streams in 1 MiB pieces, so that large downloads cost it
// no memory.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class StreamServer {
public:
    StreamServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port is left at zero, so the kernel picks a free one; getsockname then writes the
        // choice back into the same structure.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(listener_, 16);
        thread_ = std::thread([this] { run(); });
    }
    ~StreamServer() {
        // Raised before the shutdown, since the accept4 that fails then sends run() back to its
        // loop condition.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void run() {
        while (!stopping_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::thread([client] { serve(client); }).detach();
        }
    }

    static bool send_all(int client, const char* data, size_t size) {
        while (size > 0) {
            // MSG_NOSIGNAL turns a client that hung up into an error return; a SIGPIPE would end
            // the whole benchmark.
            const ssize_t sent = ::send(client, data, size, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            data += sent;
            size -= static_cast<size_t>(sent);
        }
        return true;
    }

    static void serve(int client) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t count = ::recv(client, buffer, sizeof buffer, 0);
            if (count <= 0) break;
            request.append(buffer, static_cast<size_t>(count));
        }
        // For "GET /bytes/1024 HTTP/1.1" start is 4 and the next space is at 15, so the path is
        // "/bytes/1024" and the count is read from its eighth character.
        const auto start = request.find(' ') + 1;
        const std::string path = request.substr(start, request.find(' ', start) - start);
        if (path.rfind("/bytes/", 0) == 0) {
            const unsigned long long total = std::stoull(path.substr(7));
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                     std::to_string(total) + "\r\nConnection: close\r\n\r\n";
            send_all(client, head.data(), head.size());
            std::vector<char> piece(1 << 20);
            // The pattern repeats every 256 bytes, which divides 1 MiB, so it runs on unbroken
            // from piece to piece.
            for (size_t index = 0; index < piece.size(); ++index) piece[index] = static_cast<char>(index * 31);
            for (unsigned long long left = total; left > 0;) {
                const size_t size = left < piece.size() ? static_cast<size_t>(left) : piece.size();
                if (!send_all(client, piece.data(), size)) break;
                left -= size;
            }
        } else {
            const std::string body = "<!doctype html><title>Mailbox</title><p>Mailbox</p>";
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n";
            send_all(client, (head + body).data(), head.size() + body.size());
        }
        ::shutdown(client, SHUT_WR);
        ::close(client);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
