// Connections still reading their request head, in the order they were
// accepted, and those past it that relay bytes between client and server
// (tunnels, forwarded requests). When the process runs short of descriptors
// the listener cuts off the one that has waited longest, so that slow or
// silent peers cannot keep new clients from being served.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "base/non_copyable.h"

namespace tamrix {

class HeadReaders {
public:
    // One connection's place in the registry, used by the connection's
    // thread. It leaves before it closes the socket, so the listener never
    // shuts down a descriptor that has meanwhile been given to another open.
    class Entry : NonMovable {
    public:
        Entry() = default;
        ~Entry();

        // The head has been read, or the connection ends: no longer a
        // candidate. Idempotent.
        void leave();

        // The head has been read and bytes are relayed between the socket
        // and server: a candidate again, by the time since the last byte
        // moved (see moved). Cutting it off shuts both sockets down, so the
        // owner leaves before it closes server (see ScopedLeave). Nothing for
        // an entry that was never entered or has been cut off.
        void relaying(int server);

        // The connection waits for a request head again (the next one on a
        // kept connection): a candidate as a head reader, the newest. Nothing
        // for an entry that was never entered or has been cut off.
        void reading();

        // A relaying connection moved a byte: it waits from now on.
        void moved();

        // True once the listener has shut the socket down to make room.
        bool cut_off() const { return cutOff.load(); }

        // After the owner has closed the descriptors of a connection that
        // was cut off: the listener waiting for the room may go on.
        // Idempotent; nothing for a connection that was not cut off.
        void closed();

    private:
        friend class HeadReaders;
        HeadReaders* registry = nullptr; // set by enter, for good
        bool entered = false; // the owner's view
        bool closeReported = false;
        std::uint64_t key = 0;
        int socket = -1;
        int server = -1; // while relaying
        // Since when it has waited: its accept, then the last byte relayed.
        std::atomic<std::chrono::steady_clock::rep> since { 0 };
        std::atomic<bool> cutOff { false };
    };

    // Leaves entry (when given) as it ends: declared after the server's
    // socket, it ends before that is closed.
    class ScopedLeave : NonMovable {
    public:
        explicit ScopedLeave(Entry* leaving)
            : entry(leaving)
        { }

        ~ScopedLeave()
        {
            if (entry)
                entry->leave();
        }

    private:
        Entry* entry;
    };

    // Listener: enters the connection on socket, accepted just now. False
    // when memory is short (the connection is then never cut off).
    bool enter(Entry& entry, int socket);

    // Listener: shuts down (SHUT_RDWR, never close) the sockets of the entry
    // that has waited longest and removes it, so that its thread ends and
    // closes them. A head reader waits since its accept, a relaying
    // connection since its last byte: one that has merely gone quiet goes
    // before a client that has just come. The entry's key, or nothing when
    // no connection reads its head or relays.
    std::optional<std::uint64_t> cut_off_oldest();

    // Listener: waits until the connection cut off under key has closed its
    // descriptors, at most for wait. False on timeout.
    bool wait_until_closed(std::uint64_t key, std::chrono::milliseconds wait);

    // Connections reading their head right now.
    std::size_t size() const;

    // Connections relaying right now.
    std::size_t relays() const;

private:
    mutable std::mutex lock;
    std::condition_variable closings;
    std::map<std::uint64_t, Entry*> waiting; // by order of entry: oldest first
    std::map<std::uint64_t, Entry*> relayers;
    std::set<std::uint64_t> cutNotClosed;
    std::uint64_t nextKey = 0;
};

// The process's one registry, never destroyed: connection threads may still
// leave it when the program ends.
HeadReaders& head_readers();

} // namespace tamrix
