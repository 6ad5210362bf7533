// RequestPacing: when the next request to a server may start, so that a run
// waits between the requests it makes to one server and keeps a server's
// Retry-After. Servers are apart: one never holds up another.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tamrix {

// Called by the worker and the prefetcher's threads at once: every operation
// takes the one lock, none blocks on anything else, none sleeps (the caller
// waits until the time it is given).
class RequestPacing {
public:
    using Clock = std::chrono::steady_clock;
    // A number in [0, 1); one outside is taken as the nearest in range.
    using Random = std::function<double()>;

    // wait 0 (or less) turns pacing off: reserve gives now, holds are ignored
    // and nothing is remembered. The random source defaults to (and an empty
    // one is replaced by) a generator seeded from the system.
    explicit RequestPacing(std::chrono::milliseconds wait);
    RequestPacing(std::chrono::milliseconds wait, Random random);

    // The time the caller's next request to serverKey may start, taken for it:
    // the first request to a server starts now, each later one a gap after
    // the one reserved before it (scattered uniformly between half and one
    // and a half of the wait, so the requests show no fixed rhythm), and
    // none before a hold. Never earlier than now.
    Clock::time_point reserve(const std::string& serverKey, Clock::time_point now);

    // What reserve would give now, without taking it: lets a caller pick a
    // server whose turn has come before one that must be waited for.
    Clock::time_point next_start(const std::string& serverKey, Clock::time_point now) const;

    // The server asked for no request before until (Retry-After). A hold only
    // lengthens: an earlier until than one already held changes nothing.
    void hold(const std::string& serverKey, Clock::time_point until);

    // The end of the server's hold while it lies after now, for the log.
    std::optional<Clock::time_point> held_until(
        const std::string& serverKey, Clock::time_point now) const;

    // Servers remembered. A server whose next start passed more than the wait
    // ago starts at once anyway and is forgotten in a later sweep, so that a
    // run over many servers keeps only the few it met lately.
    std::size_t size() const;

    std::chrono::milliseconds wait() const { return waitTime; }

private:
    struct Server {
        Clock::time_point next; // the earliest start of the next request
        Clock::time_point heldUntil; // Clock::time_point::min() when not held
    };

    Clock::duration next_gap();
    void sweep_if_due(Clock::time_point now);

    const std::chrono::milliseconds waitTime;
    mutable std::mutex mutex;
    Random random;
    std::unordered_map<std::string, Server> servers;
    std::size_t sweepAt;
};

} // namespace tamrix
