// Relaying a tunnel's bytes both ways between two connected sockets on one
// thread: each direction has one fixed buffer, and poll() wakes the thread
// for whichever side can take or give bytes next.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>

namespace tamrix {

// One direction's buffer: its whole space, and how many bytes at its start
// are already waiting to go out (sent before anything is received).
struct RelayBuffer {
    std::span<char> space;
    std::size_t waiting = 0;
};

// When a relay gives up.
struct RelayLimits {
    // No byte has moved either way for this long.
    std::chrono::milliseconds idle;
    // The client has ended its sending half and no byte has come from the
    // server or gone to the client for this long: a client that has gone
    // looks the same as one that waits for the answer, so this is long
    // enough for a server that answers at all.
    std::chrono::milliseconds afterClientEnd;
};

// Runs on the caller's thread until the tunnel ends, and closes neither
// socket. When one side ends its sending half, whatever of it is still
// buffered goes out, then the other side's sending half is shut down
// (shutdown SHUT_WR) and the other direction goes on until it ends too. The
// tunnel ends as well when a send or receive fails, when a side that nothing
// is waited for any more resets or hangs up, or when a limit passes. Calls
// moved (when given) after bytes have moved. Never blocks in a send or
// receive: the sockets may be blocking ones, their timeouts play no part.
void relay_both_ways(int client, int server, RelayBuffer toServer, RelayBuffer toClient,
    RelayLimits limits, const std::function<void()>& moved = {});

} // namespace tamrix
