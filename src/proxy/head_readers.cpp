#include "proxy/head_readers.h"

#include <memory>
#include <new>
#include <sys/socket.h>

namespace tamrix {

HeadReaders::Entry::~Entry()
{
    leave();
    closed();
}

namespace {

using Clock = std::chrono::steady_clock;

Clock::rep now()
{
    return Clock::now().time_since_epoch().count();
}

} // namespace

void HeadReaders::Entry::leave()
{
    if (!entered)
        return;
    const std::lock_guard<std::mutex> hold(registry->lock);
    registry->waiting.erase(key);
    registry->relayers.erase(key);
    entered = false;
}

void HeadReaders::Entry::relaying(int serverSocket)
{
    if (!registry || cut_off())
        return;
    const std::lock_guard<std::mutex> hold(registry->lock);
    // Cut off meanwhile: the flag is set under this lock.
    if (cut_off())
        return;
    registry->waiting.erase(key);
    try {
        registry->relayers.emplace(key, this);
    } catch (const std::bad_alloc&) {
        entered = false; // never cut off, like an entry that could not enter
        return;
    }
    server = serverSocket;
    since.store(now());
    entered = true;
}

void HeadReaders::Entry::reading()
{
    if (!registry || cut_off())
        return;
    const std::lock_guard<std::mutex> hold(registry->lock);
    if (cut_off())
        return;
    registry->waiting.erase(key);
    registry->relayers.erase(key);
    entered = false;
    // Head readers are kept in the order they began to wait.
    const std::uint64_t newKey = registry->nextKey;
    try {
        registry->waiting.emplace(newKey, this);
    } catch (const std::bad_alloc&) {
        return; // never cut off, like an entry that could not enter
    }
    ++registry->nextKey;
    key = newKey;
    since.store(now());
    entered = true;
}

void HeadReaders::Entry::moved()
{
    since.store(now(), std::memory_order_relaxed);
}

void HeadReaders::Entry::closed()
{
    if (!registry || closeReported || !cut_off())
        return;
    closeReported = true;
    {
        const std::lock_guard<std::mutex> hold(registry->lock);
        registry->cutNotClosed.erase(key);
    }
    registry->closings.notify_all();
}

bool HeadReaders::enter(Entry& entry, int socket)
{
    const std::lock_guard<std::mutex> hold(lock);
    try {
        waiting.emplace(nextKey, &entry);
    } catch (const std::bad_alloc&) {
        return false;
    }
    entry.registry = this;
    entry.entered = true;
    entry.key = nextKey++;
    entry.socket = socket;
    entry.since.store(now());
    return true;
}

std::optional<std::uint64_t> HeadReaders::cut_off_oldest()
{
    const std::lock_guard<std::mutex> hold(lock);
    // Head readers wait in the order they came; relays are few enough to
    // look through.
    std::map<std::uint64_t, Entry*>* from = &waiting;
    auto oldest = waiting.begin();
    for (auto relay = relayers.begin(); relay != relayers.end(); ++relay) {
        const bool older = from->end() == oldest
            || relay->second->since.load(std::memory_order_relaxed)
                < oldest->second->since.load(std::memory_order_relaxed);
        if (older) {
            from = &relayers;
            oldest = relay;
        }
    }
    if (oldest == from->end())
        return std::nullopt;
    const std::uint64_t key = oldest->first;
    Entry& entry = *oldest->second;
    try {
        cutNotClosed.insert(key);
    } catch (const std::bad_alloc&) {
        // Not waited for, but still cut off.
    }
    // Flagged first: the thread that wakes up must see why its client went.
    entry.cutOff.store(true);
    // The owner closes: until it has left, under this lock, the descriptors
    // are still its sockets.
    shutdown(entry.socket, SHUT_RDWR);
    if (from == &relayers)
        shutdown(entry.server, SHUT_RDWR);
    from->erase(oldest);
    return key;
}

bool HeadReaders::wait_until_closed(std::uint64_t key, std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> hold(lock);
    return closings.wait_for(hold, wait, [&] { return !cutNotClosed.contains(key); });
}

std::size_t HeadReaders::size() const
{
    const std::lock_guard<std::mutex> hold(lock);
    return waiting.size();
}

std::size_t HeadReaders::relays() const
{
    const std::lock_guard<std::mutex> hold(lock);
    return relayers.size();
}

HeadReaders& head_readers()
{
    static HeadReaders* const readers = std::make_unique<HeadReaders>().release();
    return *readers;
}

} // namespace tamrix
