// Whether a forwarding target is one of the proxy's own listening sockets: a
// request sent there comes back to the proxy, which would forward it again,
// one thread and two descriptors per hop.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

namespace tamrix {

// Where the proxy listens: one sockaddr_in or sockaddr_in6 per listening
// socket, each with its port.
using ListeningAddresses = std::vector<sockaddr_storage>;

// The addresses of this machine's interfaces, of both families.
struct InterfaceAddresses {
    std::vector<in_addr> ipv4;
    std::vector<in6_addr> ipv6;
};

// The IPv4 addresses of this machine's interfaces; empty when they cannot be
// read. Thread-safe.
std::vector<in_addr> local_interface_addresses();

// Those of both families; empty when they cannot be read. Thread-safe.
InterfaceAddresses interface_addresses();

// True when a connection to target (sockaddr_in or sockaddr_in6) reaches the
// socket bound to listening. Port 0 in listening means not known: nothing is
// the proxy then. An address ::ffff:a.b.c.d, of either, is the IPv4 address
// a.b.c.d; a target of 0.0.0.0 counts as 127.0.0.1 and one of :: as ::1,
// where the kernel connects them. For a listener on 0.0.0.0 every
// loopback address (127.0.0.0/8) and every IPv4 address of local is its own;
// for one on :: (which may take IPv4 too) every loopback address of either
// family and every address of local. Any other family is never the proxy.
bool is_own_listener(const sockaddr_storage& listening, const sockaddr_storage& target,
    const InterfaceAddresses& local);

// The IPv4 form of the same, kept for the callers that have only IPv4.
bool is_own_listener(const sockaddr_in& listening, const sockaddr_in& target,
    const std::vector<in_addr>& localAddresses);

// True when target reaches any of listening; the machine's interface
// addresses are read only when a listener on every address has target's port.
bool reaches_own_listener(const ListeningAddresses& listening, const sockaddr_storage& target);

} // namespace tamrix
