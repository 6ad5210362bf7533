#include "retrieval/request_pacing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>

namespace tamrix {

namespace {

// Fewer servers than this are never swept; past it, a sweep comes each time
// the table has doubled since the last one, so sweeping costs a constant per
// reservation however many servers the run meets.
constexpr std::size_t FIRST_SWEEP_SIZE = 64;

RequestPacing::Random system_random()
{
    std::random_device device;
    std::mt19937_64 engine(
        (static_cast<std::uint64_t>(device()) << 32) | static_cast<std::uint64_t>(device()));
    return [engine]() mutable {
        return std::generate_canonical<double, 64>(engine);
    };
}

} // namespace

RequestPacing::RequestPacing(std::chrono::milliseconds wait)
    : RequestPacing(wait, system_random())
{ }

RequestPacing::RequestPacing(std::chrono::milliseconds wait, Random source)
    : waitTime(std::max(wait, std::chrono::milliseconds(0)))
    , random(source ? std::move(source) : system_random())
    , sweepAt(FIRST_SWEEP_SIZE)
{ }

RequestPacing::Clock::duration RequestPacing::next_gap()
{
    double r = random();
    // generate_canonical may round up to 1; a source that strays is held in range.
    if (!(r >= 0.0))
        r = 0.0;
    r = std::min(r, std::nextafter(1.0, 0.0));
    const std::chrono::duration<double, std::milli> gap(
        static_cast<double>(waitTime.count()) * (0.5 + r));
    return std::chrono::duration_cast<Clock::duration>(gap);
}

void RequestPacing::sweep_if_due(Clock::time_point now)
{
    if (servers.size() < sweepAt)
        return;
    // Compared as now - wait: a hold may lie at the clock's end, where adding overflows.
    const Clock::time_point stale = now - waitTime;
    std::erase_if(servers, [stale](const auto& entry) {
        return std::max(entry.second.next, entry.second.heldUntil) < stale;
    });
    sweepAt = std::max(FIRST_SWEEP_SIZE, 2 * servers.size());
}

RequestPacing::Clock::time_point RequestPacing::reserve(
    const std::string& serverKey, Clock::time_point now)
{
    if (waitTime.count() == 0)
        return now;
    const std::lock_guard lock(mutex);
    sweep_if_due(now);
    Server& server
        = servers.try_emplace(serverKey, Server { now, Clock::time_point::min() }).first->second;
    const Clock::time_point start = std::max({ now, server.next, server.heldUntil });
    const Clock::duration gap = next_gap();
    server.next = start > Clock::time_point::max() - gap ? Clock::time_point::max() : start + gap;
    return start;
}

RequestPacing::Clock::time_point RequestPacing::next_start(
    const std::string& serverKey, Clock::time_point now) const
{
    if (waitTime.count() == 0)
        return now;
    const std::lock_guard lock(mutex);
    const auto at = servers.find(serverKey);
    if (at == servers.end())
        return now;
    return std::max({ now, at->second.next, at->second.heldUntil });
}

void RequestPacing::hold(const std::string& serverKey, Clock::time_point until)
{
    if (waitTime.count() == 0)
        return;
    const std::lock_guard lock(mutex);
    Server& server
        = servers.try_emplace(serverKey, Server { Clock::time_point::min(), until }).first->second;
    server.heldUntil = std::max(server.heldUntil, until);
}

std::optional<RequestPacing::Clock::time_point> RequestPacing::held_until(
    const std::string& serverKey, Clock::time_point now) const
{
    if (waitTime.count() == 0)
        return std::nullopt;
    const std::lock_guard lock(mutex);
    const auto at = servers.find(serverKey);
    if (at == servers.end() || at->second.heldUntil <= now)
        return std::nullopt;
    return at->second.heldUntil;
}

std::size_t RequestPacing::size() const
{
    const std::lock_guard lock(mutex);
    return servers.size();
}

} // namespace tamrix
