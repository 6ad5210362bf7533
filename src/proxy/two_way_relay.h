// Relaying a tunnel's bytes both ways between two connected sockets on one
// thread: each direction has one fixed buffer, and poll() wakes the thread
// for whichever side can take or give bytes next.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>

namespace tamrix {

// One direction's buffer: its whole space, and how many bytes at its start
// are already waiting to go out (sent before anything is received).
struct RelayBuffer {
    std::span<char> space;
    std::size_t waiting = 0;
};

// Runs on the caller's thread until the tunnel ends, and closes neither
// socket. When one side ends its sending half, whatever of it is still
// buffered goes out, then the other side's sending half is shut down
// (shutdown SHUT_WR) and the other direction goes on until it ends too. The
// tunnel ends as well when a send or receive fails, or when no byte has moved
// either way for idleLimit. Never blocks in a send or receive: the sockets
// may be blocking ones, their timeouts play no part.
void relay_both_ways(int client, int server, RelayBuffer toServer, RelayBuffer toClient,
    std::chrono::milliseconds idleLimit);

} // namespace tamrix
