// ConnectionSlot: the open connection of a run's item in work, which the
// worker owns and the GUI thread may abort ("Stop", "Skip").
#pragma once

#include <memory>
#include <mutex>

#include "base/non_copyable.h"
#include "base/transport.h"
#include "base/unique_fd.h"

namespace tamrix {

// Closing a socket from another thread neither wakes a receive blocked on it
// nor is safe, since its number may be reused at once. So the GUI thread only
// shuts the connection down, and only the worker closes it; both do so under
// one lock, so a shutdown never reaches a descriptor the worker has closed.
class ConnectionSlot : NonMovable {
public:
    ConnectionSlot() = default;

    // Worker: the slot takes over connection; the abort mark is cleared.
    void attach(UniqueFd connection);

    // Worker: the slot takes over a kept connection and the transport it is
    // read and written through (null for a plain one); the abort mark is cleared.
    void attach(UniqueFd connection, std::unique_ptr<Transport> transport);

    // Worker: hands the connection and its transport back for keeping, unless
    // Stop or Skip hit it: then it is closed and false is the result. The slot
    // then holds -1.
    bool release(UniqueFd& connection, std::unique_ptr<Transport>& transport);

    // Worker: from now on the connection is read and written through
    // transport, which the slot owns and ends before the socket closes. Stop
    // and Skip still shut the socket down, which ends the transport's waits.
    void set_transport(std::unique_ptr<Transport> transport);

    // Worker: the connection's transport; null for the bare socket.
    Transport* transport() const { return layer.get(); }

    // Worker: hands the bare connection back and clears the abort mark; the
    // slot then holds -1.
    UniqueFd detach();

    // Worker: closes the connection, if any; the slot then holds -1.
    void close();

    // Worker: the descriptor for sending and receiving, -1 when none.
    int get() const;

    // Worker: true when abort() hit the connection now in the slot, so that a
    // receive ending early counts as failed, not as the end of the data.
    bool aborted() const;

    // GUI thread: marks the connection aborted and shuts it down, which ends
    // any send or receive waiting on it. Does nothing when none is open.
    void abort();

private:
    mutable std::mutex lock;
    UniqueFd connection;
    std::unique_ptr<Transport> layer; // worker only; never touched by abort()
    bool abortedByUser = false;
};

} // namespace tamrix
