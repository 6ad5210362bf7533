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

void HeadReaders::Entry::leave()
{
    if (!entered)
        return;
    const std::lock_guard<std::mutex> hold(registry->lock);
    registry->waiting.erase(key);
    entered = false;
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
    return true;
}

std::optional<std::uint64_t> HeadReaders::cut_off_oldest()
{
    const std::lock_guard<std::mutex> hold(lock);
    if (waiting.empty())
        return std::nullopt;
    const auto oldest = waiting.begin();
    const std::uint64_t key = oldest->first;
    Entry& entry = *oldest->second;
    try {
        cutNotClosed.insert(key);
    } catch (const std::bad_alloc&) {
        // Not waited for, but still cut off.
    }
    // Flagged first: the thread that wakes up must see why its client went.
    entry.cutOff.store(true);
    // The owner closes: until it has left, under this lock, the descriptor
    // is still its socket.
    shutdown(entry.socket, SHUT_RDWR);
    waiting.erase(oldest);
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

HeadReaders& head_readers()
{
    static HeadReaders* const readers = std::make_unique<HeadReaders>().release();
    return *readers;
}

} // namespace tamrix
