// Reaching a peer over IPv4: its address from a name or a dotted-decimal
// text, and a connect that survives signals. Shared by the retrieval run and
// the proxy's forwarding.
#pragma once

#include <netinet/in.h>
#include <optional>
#include <string>

namespace tamrix {

// The IPv4 address of name: a lookup first (first address), then the
// dotted-decimal form. The all-ones address counts as none, as the dotted
// reading gives it for junk. Thread-safe.
std::optional<in_addr> resolve_host(const std::string& name);

// Connects a blocking socket. A connect interrupted by a signal goes on in
// the background; it is waited for rather than started again. 0, or -1 with
// errno set.
int connect_peer(int socket, const sockaddr_in& peer);

} // namespace tamrix
