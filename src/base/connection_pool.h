// ConnectionPool: the connections of a run kept open after a reply that
// allowed it, for the next URL to the same server; shared by the worker and
// the transfers fetched ahead.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/non_copyable.h"
#include "base/transport.h"
#include "base/unique_fd.h"

namespace tamrix {

// A kept connection that sat idle this long is closed instead of reused:
// servers drop idle connections after a few seconds to a minute, and one
// they dropped costs a failed request before a new connection is made.
inline constexpr std::chrono::seconds KEPT_CONNECTION_IDLE_TIMEOUT { 30 };

// Idle connections kept for all servers together; the oldest goes first.
inline constexpr std::size_t MAX_KEPT_CONNECTIONS = 64;

// The socket and, for TLS, the session over it: the session is owned here
// and ends before the socket closes.
struct KeptConnection : private NonCopyable {
    KeptConnection() = default;
    KeptConnection(KeptConnection&&) noexcept = default;

    // The old session ends before its socket closes.
    KeptConnection& operator=(KeptConnection&& other) noexcept
    {
        transport = std::move(other.transport);
        socket = std::move(other.socket);
        pipelines = other.pipelines;
        return *this;
    }

    ~KeptConnection() = default;

    UniqueFd socket;
    // Declared after the socket, so that it is destroyed first. Null for a
    // plain connection.
    std::unique_ptr<Transport> transport;
    // Its last reply came in HTTP/1.1: requests may go out on it before the
    // replies to the earlier ones have ended.
    bool pipelines = false;
};

// Thread-safe. A server is whatever the key names (scheme, host, port, and
// the proxy it is reached through); the pool compares keys as given.
class ConnectionPool : NonMovable {
public:
    using Clock = std::chrono::steady_clock;

    // At most perServer idle connections per key: together with the run's
    // limit on transfers in flight, a server never sees more than that many
    // connections of the run.
    explicit ConnectionPool(
        std::size_t perServer, Clock::duration idleTimeout = KEPT_CONNECTION_IDLE_TIMEOUT);
    ~ConnectionPool();

    // The most recently kept connection of key that is still fit for a
    // request; none when there is none. Connections found closed by the
    // server (readable: its FIN or bytes nobody asked for), or idle past the
    // timeout, are closed on the way, of every key.
    std::optional<KeptConnection> take(std::string_view key);

    // Keeps connection for key; closes it when key has perServer idle ones.
    void put(std::string_view key, KeptConnection connection);

    // Closes every idle connection (the run's end).
    void close_all();

    // Idle connections held now.
    std::size_t idle() const;

private:
    struct Idle {
        std::string key;
        KeptConnection connection;
        Clock::time_point since;
    };

    void sweep(Clock::time_point now, std::vector<Idle>& closing);

    const std::size_t limit;
    const Clock::duration timeout;
    mutable std::mutex lock;
    std::vector<Idle> kept; // oldest first
};

// True when nothing waits to be read on socket and the peer has not closed
// it: a kept connection that may carry the next request.
bool still_open(int socket, const Transport* transport);

} // namespace tamrix
