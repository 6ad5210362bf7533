// The proxy's listening thread: it accepts connections for the program's
// whole life and hands each to a thread of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/unique_fd.h"
#include "proxy/interception.h"
#include "settings/settings.h"

namespace tamrix {

// Stack of the listening thread and of each connection thread: the 8192-byte
// line buffer, the frames of the steps after it and a name lookup fit.
inline constexpr std::size_t PROXY_THREAD_STACK_SIZE = std::size_t { 256 } * 1024;

// Connections waiting to be accepted before the kernel turns new ones away.
inline constexpr int LISTEN_BACKLOG = 128;

// When the open descriptors come within this share of the descriptor limit
// (RLIMIT_NOFILE's soft limit; a sixteenth, but at least the minimum) after an
// accept, the connections that have waited longest for their request head
// or for a byte to relay are cut off, up to MAX_CUT_OFFS_PER_ACCEPT of them,
// until they no longer do.
inline constexpr unsigned PROXY_DESCRIPTOR_RESERVE_SHARE = 16;
inline constexpr unsigned PROXY_DESCRIPTOR_RESERVE_MIN = 16;
inline constexpr int MAX_CUT_OFFS_PER_ACCEPT = 4;

// Most descriptors one accepted connection holds at once: its own, a
// server's socket or a stored file with its data folder, and a name lookup's.
// Counting the open descriptors costs more than an accept, so after a count
// that found room the next accepts are not counted while each taking this
// many could not have used that room up.
inline constexpr unsigned PROXY_DESCRIPTORS_PER_ACCEPT = 4;

// After cutting a connection off, the listener waits at most this long for
// its thread to close it before it goes on (a thread that is still connecting
// to a server notices only when the connect ends).
inline constexpr std::chrono::milliseconds CUT_OFF_WAIT { 100 };

// One TCP socket for each address of listenAddress (see
// parse_listen_addresses; not set: DEFAULT_LISTEN_ADDRESS), all on
// listenPort (0: DEFAULT_LISTEN_PORT), with address reuse, non-blocking,
// listening. An IPv6 socket takes IPv6 only (IPV6_V6ONLY), so that
// "127.0.0.1 ::1" can share the port, except one on ::, which the system
// makes dual-stack where it is set to. Empty when an entry is no address or
// a socket cannot be made, bound (port in use) or listened on: the proxy
// then listens nowhere rather than on a part of the list.
std::vector<UniqueFd> open_proxy_sockets(const Settings& settings);

// The socket of open_proxy_sockets when listenAddress names one address;
// invalid when it names more or the socket cannot be opened.
UniqueFd open_proxy_socket(const Settings& settings);

// The sockets of open_proxy_sockets and the one port they share.
struct ProxySockets {
    std::vector<UniqueFd> sockets;
    std::uint16_t port = 0;
};

// For tests, which must not guess a free port (listenPort 0 stands for
// DEFAULT_LISTEN_PORT, so it cannot ask for one): the sockets of
// open_proxy_sockets for listenAddress, listenPort left aside, on a port the
// system picks for the first address. When a later address has that port
// taken, a few other picks are tried. Empty sockets and port 0 where
// open_proxy_sockets would give none.
ProxySockets open_proxy_sockets_on_free_port(const Settings& settings);

// Accepts connections on every socket of listening, as they come, and runs
// proxy_connection for each on a detached thread of its own: an idle one
// that finished an earlier connection, or a new one; a connection whose
// thread cannot start gets the 504 page (internal error). Each connection is
// a head reader until its request head is read, and a tunnel or forwarded
// request then relays; when descriptors run short (see
// PROXY_DESCRIPTOR_RESERVE_SHARE) or accept finds none, the one that has
// waited longest is cut off (see HeadReaders::cut_off_oldest); a stored copy
// being sent is left alone. Without interception given, proxy_interception
// is asked. Forwarding refuses targets that reach any of the sockets.
// A socket on which accept fails for good, which a shutdown of it brings
// about, is no longer listened on; returns when none is left. A client gone
// before its accept, a signal or a short lack of descriptors or memory only
// delays the next accept.
// Each connection answers CONNECTs to stored hosts itself with what
// interception gives for the settings at its accept (null: not at all).
using InterceptionSource = std::function<Interception*(const Settings&)>;

void accept_proxy_connections(std::span<const int> listening, const Settings& settings,
    const InterceptionSource& interception);
void accept_proxy_connections(std::span<const int> listening, const Settings& settings);

// The same on one socket.
void accept_proxy_connections(
    int listening, const Settings& settings, const InterceptionSource& interception);
void accept_proxy_connections(int listening, const Settings& settings);

// Body of the listening thread: proxy_interception (so that it is made, or
// its failure reported, at the start), open_proxy_sockets, then
// accept_proxy_connections. Ends quietly when the sockets cannot be opened.
void proxy_listener(const Settings& settings);

// Starts proxy_listener on a detached thread. False when the thread cannot
// be created (the program then runs without a proxy).
bool start_proxy_listener(const Settings& settings);

} // namespace tamrix
