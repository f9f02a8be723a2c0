#include "desktopauth/callback_server.h"

#include "desktopauth/callback_reply.h"
#include "desktopauth/callback_request.h"
#include "desktopauth/detail/descriptor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace desktopauth {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What a client may still send after its reply before the connection is
// closed regardless.
constexpr std::size_t READ_OFF_LIMIT = 64 * 1024;
// How long a reply may take to leave when the client does not read it.
constexpr auto REPLY_WRITE_TIME = 1000ms;
// Connections accepted in one pass, so a flood cannot starve those already
// open.
constexpr int ACCEPTS_PER_PASS = 8;

using Socket = Descriptor;

enum class Phase {
    ReadingLine,  // collecting the request line
    Replying,     // sending the 404 page
    ReadingOff,   // reply sent; discarding what the client still sends
};

struct Connection {
    Connection(Socket accepted, Clock::time_point now) : socket(std::move(accepted)), opened(now), last_received(now) {}

    Socket socket;
    Clock::time_point opened;
    Clock::time_point last_received;
    Phase phase = Phase::ReadingLine;
    std::string received;
    std::string reply;
    std::size_t reply_sent = 0;
    Clock::time_point read_off_until;
    std::size_t read_off_bytes = 0;
};

enum class LineProgress { Waiting, Complete, TooLong, Failed };

enum class Progress { Continue, Done };

std::chrono::milliseconds until(Clock::time_point now, Clock::time_point moment) {
    if (moment <= now) return 0ms;
    // Round up, so a wake-up that is less than a millisecond away does not
    // turn into a run of zero-time polls.
    return std::chrono::ceil<std::chrono::milliseconds>(moment - now);
}

Clock::time_point expiry(const Connection& connection, const WaitSettings& settings) {
    switch (connection.phase) {
        case Phase::ReadingLine:
            return std::min(connection.opened + settings.connection_budget,
                            connection.last_received + settings.receive_timeout);
        case Phase::Replying:
            return connection.opened + settings.connection_budget;
        case Phase::ReadingOff:
            return connection.read_off_until;
    }
    return connection.opened;
}

// Reads what has arrived into the request line, up to the first LF, the end
// of the stream, or the line limit.
LineProgress read_line(Connection& connection, const WaitSettings& settings, Clock::time_point now) {
    std::array<char, 8192> chunk{};
    while (true) {
        const std::size_t room = settings.line_limit - connection.received.size();
        const ssize_t got = recv(connection.socket.get(), chunk.data(), std::min(room, chunk.size()), 0);
        if (got == 0) return LineProgress::Complete;
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return LineProgress::Waiting;
            return LineProgress::Failed;
        }
        connection.last_received = now;
        const std::string_view arrived(chunk.data(), static_cast<std::size_t>(got));
        if (const auto line_end = arrived.find('\n'); line_end != std::string_view::npos) {
            connection.received.append(arrived.substr(0, line_end + 1));
            return LineProgress::Complete;
        }
        connection.received.append(arrived);
        if (connection.received.size() >= settings.line_limit) return LineProgress::TooLong;
    }
}

// Discards what the client sends; done at its end of stream, on an error, or
// when it has sent too much.
Progress read_off(Connection& connection) {
    std::array<char, 8192> chunk{};
    while (true) {
        const ssize_t got = recv(connection.socket.get(), chunk.data(), chunk.size(), 0);
        if (got == 0) return Progress::Done;
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return Progress::Continue;
            return Progress::Done;
        }
        connection.read_off_bytes += static_cast<std::size_t>(got);
        if (connection.read_off_bytes > READ_OFF_LIMIT) return Progress::Done;
    }
}

void start_reading_off(Connection& connection, const WaitSettings& settings, Clock::time_point now) {
    // Our side is finished: the client sees the end of the reply at once.
    shutdown(connection.socket.get(), SHUT_WR);
    connection.phase = Phase::ReadingOff;
    connection.read_off_until = now + settings.read_off_time;
}

// Sends what is left of the reply without waiting. A peer that has gone away
// ends the connection quietly: MSG_NOSIGNAL keeps SIGPIPE away.
Progress send_reply(Connection& connection) {
    while (connection.reply_sent < connection.reply.size()) {
        const ssize_t sent = send(connection.socket.get(), connection.reply.data() + connection.reply_sent,
                                  connection.reply.size() - connection.reply_sent, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return Progress::Continue;
            return Progress::Done;
        }
        connection.reply_sent += static_cast<std::size_t>(sent);
    }
    return Progress::Done;
}

// Answers the callback that ends the wait: sends the reply, then reads off
// what the client still sends, each for a bounded time. A failure to write is
// ignored; the outcome is already decided.
void answer_final(Connection& connection, std::string reply, const WaitSettings& settings) {
    connection.reply = std::move(reply);
    connection.reply_sent = 0;
    const auto write_until = Clock::now() + REPLY_WRITE_TIME;
    while (true) {
        const bool everything_sent = send_reply(connection) == Progress::Done;
        if (everything_sent) {
            if (connection.reply_sent < connection.reply.size()) return;  // the peer is gone
            break;
        }
        const auto now = Clock::now();
        if (now >= write_until) return;
        pollfd writable{connection.socket.get(), POLLOUT, 0};
        poll(&writable, 1, static_cast<int>(until(now, write_until).count()));
    }

    start_reading_off(connection, settings, Clock::now());
    while (read_off(connection) == Progress::Continue) {
        const auto now = Clock::now();
        if (now >= connection.read_off_until) return;
        pollfd readable{connection.socket.get(), POLLIN, 0};
        poll(&readable, 1, static_cast<int>(until(now, connection.read_off_until).count()));
    }
}

bool is_transient_accept_error(int error) {
    switch (error) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case EPERM:  // refused by a firewall rule
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        case ETIMEDOUT:
            return true;
        default:
            return false;
    }
}

bool is_resource_shortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

class CallbackWait {
public:
    CallbackWait(Listener listener, std::string_view expected_state, const std::atomic<bool>& cancelled,
                 const WaitSettings& settings)
        : listener_(std::move(listener)), expected_state_(expected_state), cancelled_(cancelled), settings_(settings) {}

    Result<std::string> run() {
        const auto deadline = Clock::now() + settings_.deadline;
        const int flags = fcntl(listener_.socket(), F_GETFL);
        if (flags < 0 || fcntl(listener_.socket(), F_SETFL, flags | O_NONBLOCK) != 0)
            return end(Result<std::string>::failure(WAIT_FAILURE_MESSAGE));

        while (true) {
            if (cancelled_.load()) return end(Result<std::string>::failure(""));
            auto now = Clock::now();
            if (now > deadline) return end(Result<std::string>::failure(DEADLINE_MESSAGE));

            if (!wait_for_events(now, deadline)) return end(Result<std::string>::failure(WAIT_FAILURE_MESSAGE));

            now = Clock::now();
            if (auto outcome = serve_connections(now)) return end(std::move(*outcome));
            drop_expired(now);
            if (!accept_connections(now)) return end(Result<std::string>::failure(WAIT_FAILURE_MESSAGE));
        }
    }

private:
    Result<std::string> end(Result<std::string> outcome) {
        connections_.clear();
        listener_.close();
        return outcome;
    }

    bool listening(Clock::time_point now) const { return now >= accept_paused_until_; }

    // Sleeps in poll(2) until a connection or the listener has something, or
    // until the next moment something has to be looked at. False when poll
    // itself fails.
    bool wait_for_events(Clock::time_point now, Clock::time_point deadline) {
        poll_entries_.clear();
        listener_polled_ = listening(now);
        if (listener_polled_) poll_entries_.push_back({listener_.socket(), POLLIN, 0});
        auto wake = std::min(now + settings_.poll_interval, deadline + 1ms);
        if (!listener_polled_) wake = std::min(wake, accept_paused_until_);
        for (const Connection& connection : connections_) {
            const short events = connection.phase == Phase::Replying ? POLLOUT : POLLIN;
            poll_entries_.push_back({connection.socket.get(), events, 0});
            wake = std::min(wake, expiry(connection, settings_));
        }
        const int ready = poll(poll_entries_.data(), poll_entries_.size(), static_cast<int>(until(now, wake).count()));
        if (ready < 0 && errno != EINTR && errno != EAGAIN) return false;
        if (ready <= 0) {
            for (pollfd& entry : poll_entries_) entry.revents = 0;
        }
        return true;
    }

    // Moves every connection with news on; returns the outcome when a
    // callback was judged.
    std::optional<Result<std::string>> serve_connections(Clock::time_point now) {
        const std::size_t first = listener_polled_ ? 1 : 0;
        for (std::size_t index = 0; index < connections_.size(); ++index) {
            if (poll_entries_[first + index].revents == 0) continue;
            Connection& connection = connections_[index];
            switch (connection.phase) {
                case Phase::ReadingLine:
                    if (auto outcome = serve_request_line(connection, now)) return outcome;
                    break;
                case Phase::Replying:
                    continue_reply(connection, now);
                    break;
                case Phase::ReadingOff:
                    if (read_off(connection) == Progress::Done) connection.socket.close();
                    break;
            }
        }
        std::erase_if(connections_, [](const Connection& connection) { return !connection.socket.is_open(); });
        return std::nullopt;
    }

    std::optional<Result<std::string>> serve_request_line(Connection& connection, Clock::time_point now) {
        switch (read_line(connection, settings_, now)) {
            case LineProgress::Waiting:
                return std::nullopt;
            case LineProgress::Failed:
                connection.socket.close();
                return std::nullopt;
            case LineProgress::TooLong:
                // No reply; what the client keeps sending is read off briefly.
                start_reading_off(connection, settings_, now);
                return std::nullopt;
            case LineProgress::Complete:
                break;
        }

        if (!is_valid_utf8(connection.received)) {
            connection.socket.close();
            return std::nullopt;
        }
        const Judgement judgement = judge_request_line(connection.received, expected_state_);
        switch (judgement.verdict) {
            case Verdict::NotACallback:
                connection.phase = Phase::Replying;
                connection.reply = reply_bytes(ReplyStatus::NotFound);
                continue_reply(connection, now);
                return std::nullopt;
            case Verdict::StateRejected:
                answer_final(connection, reply_bytes(ReplyStatus::Rejected, state_rejected_message()), settings_);
                return Result<std::string>::failure(state_rejected_message());
            case Verdict::CodeRejected:
                answer_final(connection, reply_bytes(ReplyStatus::Rejected, code_rejected_message()), settings_);
                return Result<std::string>::failure(code_rejected_message());
            case Verdict::Accepted:
                answer_final(connection, reply_bytes(ReplyStatus::Success), settings_);
                return Result<std::string>::success(judgement.code);
        }
        return std::nullopt;
    }

    // Sends what the socket takes of a 404 reply; once it is all out, reads
    // off what the client still sends. A peer that is gone is closed.
    void continue_reply(Connection& connection, Clock::time_point now) {
        if (send_reply(connection) == Progress::Continue) return;
        if (connection.reply_sent < connection.reply.size())
            connection.socket.close();
        else
            start_reading_off(connection, settings_, now);
    }

    // Closes, without a reply, connections that used up their time.
    void drop_expired(Clock::time_point now) {
        std::erase_if(connections_, [&](const Connection& connection) { return now >= expiry(connection, settings_); });
    }

    // Makes room for one more connection by closing the one that matters
    // least: one whose reply is already sent, else the oldest.
    bool drop_one_connection() {
        if (connections_.empty()) return false;
        auto victim = std::find_if(connections_.begin(), connections_.end(),
                                   [](const Connection& connection) { return connection.phase == Phase::ReadingOff; });
        if (victim == connections_.end())
            victim = std::min_element(
                connections_.begin(), connections_.end(),
                [](const Connection& left, const Connection& right) { return left.opened < right.opened; });
        connections_.erase(victim);
        return true;
    }

    // Accepts what waits in the backlog. False only when the listener itself
    // is broken.
    bool accept_connections(Clock::time_point now) {
        if (!listener_polled_ || (poll_entries_[0].revents & POLLIN) == 0) return true;
        for (int accepted = 0; accepted < ACCEPTS_PER_PASS;) {
            const int descriptor = accept4(listener_.socket(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (descriptor >= 0) {
                Socket socket(descriptor);
                if (connections_.size() >= settings_.connection_limit) drop_one_connection();
                connections_.emplace_back(std::move(socket), now);
                ++accepted;
                continue;
            }
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) return true;
            if (is_transient_accept_error(error)) {
                ++accepted;
                continue;
            }
            if (is_resource_shortage(error)) {
                // Out of descriptors: give one of ours up for the newcomer,
                // or, with none to give, pause instead of spinning.
                if ((error == EMFILE || error == ENFILE) && drop_one_connection()) {
                    ++accepted;
                    continue;
                }
                accept_paused_until_ = now + settings_.accept_backoff;
                return true;
            }
            return false;
        }
        return true;
    }

    Listener listener_;
    std::string expected_state_;
    const std::atomic<bool>& cancelled_;
    WaitSettings settings_;
    std::vector<Connection> connections_;
    std::vector<pollfd> poll_entries_;
    bool listener_polled_ = false;
    Clock::time_point accept_paused_until_{};
};

}  // namespace

Result<std::string> wait_for_callback(Listener listener, std::string_view expected_state,
                                      const std::atomic<bool>& cancelled, const WaitSettings& settings) {
    return CallbackWait(std::move(listener), expected_state, cancelled, settings).run();
}

}  // namespace desktopauth
