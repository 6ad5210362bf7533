// Whether a forwarding target is the proxy's own listening socket: a request
// sent there comes back to the proxy, which would forward it again, one
// thread and two descriptors per hop.
#pragma once

#include <netinet/in.h>
#include <vector>

namespace tamrix {

// The IPv4 addresses of this machine's interfaces; empty when they cannot be
// read. Thread-safe.
std::vector<in_addr> local_interface_addresses();

// True when a connection to target reaches the socket bound to listening.
// Port 0 in listening means not known: nothing is the proxy then. A target of
// 0.0.0.0 counts as 127.0.0.1, where the kernel connects it. For a listener on
// 0.0.0.0 every loopback address (127.0.0.0/8) and every address of
// localAddresses is its own.
bool is_own_listener(const sockaddr_in& listening, const sockaddr_in& target,
    const std::vector<in_addr>& localAddresses);

// The same with the machine's interface addresses, read only when the
// listener is on 0.0.0.0 and the port matches.
bool is_own_listener(const sockaddr_in& listening, const sockaddr_in& target);

} // namespace tamrix
