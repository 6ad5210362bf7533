#include "base/connection_pool.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <poll.h>

namespace tamrix {

bool still_open(int socket, const Transport* transport)
{
    if (socket < 0 || (transport && transport->has_buffered_bytes()))
        return false;
    pollfd entry { socket, POLLIN, 0 };
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // Readable means the server's FIN, a reset, or bytes no request asked for.
    return ready == 0;
}

ConnectionPool::ConnectionPool(std::size_t perServer, Clock::duration idleTimeout)
    : limit(std::max<std::size_t>(perServer, 1))
    , timeout(idleTimeout)
{ }

ConnectionPool::~ConnectionPool() = default;

// Under the lock; what goes is closed by the caller, outside it.
void ConnectionPool::sweep(Clock::time_point now, std::vector<Idle>& closing)
{
    for (auto it = kept.begin(); it != kept.end();) {
        if (now - it->since >= timeout
            || !still_open(it->connection.socket.get(), it->connection.transport.get())) {
            closing.push_back(std::move(*it));
            it = kept.erase(it);
        } else {
            ++it;
        }
    }
}

std::optional<KeptConnection> ConnectionPool::take(std::string_view key)
{
    std::vector<Idle> closing;
    std::optional<KeptConnection> found;
    {
        const std::lock_guard guard(lock);
        sweep(Clock::now(), closing);
        // The newest is the likeliest to be open still at the server.
        for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
            if (it->key == key) {
                found.emplace(std::move(it->connection));
                kept.erase(std::next(it).base());
                break;
            }
        }
    }
    return found;
}

void ConnectionPool::put(std::string_view key, KeptConnection connection)
{
    std::vector<Idle> closing;
    const std::lock_guard guard(lock);
    const auto now = Clock::now();
    sweep(now, closing);
    const auto sameKey = static_cast<std::size_t>(
        std::count_if(kept.begin(), kept.end(), [&](const Idle& idle) { return idle.key == key; }));
    if (sameKey >= limit)
        return; // closed on the way out
    try {
        if (kept.size() >= MAX_KEPT_CONNECTIONS) {
            closing.push_back(std::move(kept.front()));
            kept.erase(kept.begin());
        }
        kept.push_back(Idle { std::string(key), std::move(connection), now });
    } catch (const std::bad_alloc&) {
        // Not kept: the next request opens a new connection.
    }
}

void ConnectionPool::close_all()
{
    std::vector<Idle> closing;
    const std::lock_guard guard(lock);
    closing.swap(kept);
}

std::size_t ConnectionPool::idle() const
{
    const std::lock_guard guard(lock);
    return kept.size();
}

} // namespace tamrix
