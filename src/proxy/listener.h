// The proxy's listening thread: it accepts connections for the program's
// whole life and hands each to a thread of its own.
#pragma once

#include <cstddef>

#include "retrieval/unique_fd.h"
#include "settings/settings.h"

namespace tamrix {

// Stack of the listening thread and of each connection thread: the 8192-byte
// line buffer, the frames of the steps after it and a name lookup fit.
inline constexpr std::size_t PROXY_THREAD_STACK_SIZE = std::size_t { 256 } * 1024;

// Connections waiting to be accepted before the kernel turns new ones away.
inline constexpr int LISTEN_BACKLOG = 128;

// A TCP socket with address reuse, bound to listenAddress (default
// DEFAULT_LISTEN_ADDRESS; "0.0.0.0" is every address) and listenPort (0:
// DEFAULT_LISTEN_PORT), listening. Invalid when the address is no IPv4
// address or the socket cannot be made, bound (port in use) or listened on.
UniqueFd open_proxy_socket(const Settings& settings);

// Accepts connections on listening and runs proxy_connection for each on a
// detached thread of its own: an idle one that finished an earlier
// connection, or a new one; a connection whose thread cannot start gets the
// 504 page (internal error). Returns when accept fails for good, which a shutdown of
// the socket brings about; a client gone before its accept, a signal or a
// short lack of descriptors or memory only delays the next accept.
void accept_proxy_connections(int listening, const Settings& settings);

// Body of the listening thread: open_proxy_socket, then
// accept_proxy_connections. Ends quietly when the socket cannot be opened.
void proxy_listener(const Settings& settings);

// Starts proxy_listener on a detached thread. False when the thread cannot
// be created (the program then runs without a proxy).
bool start_proxy_listener(const Settings& settings);

} // namespace tamrix
