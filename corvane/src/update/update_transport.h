#pragma once

// The update's HTTPS transport and its options.

#include <QSslConfiguration>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "update/result.h"
#include "update/release_check.h"

namespace update {

inline constexpr std::string_view quitting_text = "Zorvik Mail is quitting.";

struct TransportOptions {
    // Sent with every request.
    std::string user_agent = "Zorvik Mail updater";
    // A request that receives nothing for this long is given up.
    std::chrono::milliseconds inactivity_limit = std::chrono::seconds(60);
    // Replaces the system's TLS configuration (trusted certificates and the
    // like). Only tests pass one, to trust a certificate of their own; the
    // program always verifies against the system's authorities.
    std::optional<QSslConfiguration> tls;
};

// One GET request of the update step.
struct TransportRequest {
    std::string url;
    // The "Accept" header.
    std::string accept;
    // The most bytes the body may have, announced or received; a larger body
    // is given up as it arrives.
    std::uint64_t size_limit = 0;
    // What is asked for, in failure texts ("the release manifest").
    std::string what;
};

// The update step's HTTPS client: a network access manager on a thread of its
// own with an event loop. The update thread waits on it; the main thread
// never does. Certificates and host names are verified, and redirects go
// only to addresses as safe as the one asked for. Nothing is kept from one
// request to the next.
class UpdateTransport {
public:
    explicit UpdateTransport(TransportOptions options = {});
    ~UpdateTransport();

    UpdateTransport(const UpdateTransport&) = delete;
    UpdateTransport& operator=(const UpdateTransport&) = delete;

    // Sends the request and waits for the whole answer, whatever its status.
    // Fails with the client's text when no answer arrived, when the body goes
    // over its limit, when the host stalls, or once stop() was called. Safe
    // from any thread but the transport's own.
    Result<HttpAnswer> get(const TransportRequest& request);

    // Gives up the requests in flight and ends the transport's thread; every
    // later request fails at once. Returns without waiting on the network.
    void stop();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace update
