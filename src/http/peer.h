// Reaching a peer over IPv4 or IPv6: its addresses from a name or a literal
// (both families, in the order the system prefers), and a connect that races
// them (Happy Eyeballs). Shared by the retrieval run and the proxy's
// forwarding.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

#include "base/unique_fd.h"

namespace tamrix {

class ConnectionSlot;

// How long a connect attempt has alone before the next address is tried too.
inline constexpr std::chrono::milliseconds CONNECT_ATTEMPT_DELAY { 250 };

// One address of a peer, with its port: sockaddr_in or sockaddr_in6.
struct PeerAddress {
    sockaddr_storage storage {};
    socklen_t length = 0;

    int family() const { return storage.ss_family; }
};

// "127.0.0.1:80" or "[::1]:8080": the address in its usual form, numeric
// (an IPv6 scope as "%lo"). Empty for any other family.
std::string address_text(const PeerAddress& address);

// host without the brackets of an IPv6 literal ("[::1]" -> "::1"); other
// hosts as they are.
std::string_view unbracketed(std::string_view host);

// The addresses of host (a name, a dotted IPv4 address, or an IPv6 literal
// with or without brackets) for port: getaddrinfo with AF_UNSPEC, in the
// order it gives them (RFC 6724, gai.conf), without repeats. The all-ones
// IPv4 address counts as none. Empty when there is none. Thread-safe.
std::vector<PeerAddress> resolve_peer(std::string_view host, std::uint16_t port);

// addresses reordered for a race (RFC 8305): the first stays first, then the
// families alternate, each in its own order.
std::vector<PeerAddress> interleave_families(const std::vector<PeerAddress>& addresses);

struct ConnectOutcome {
    UniqueFd socket; // blocking, connected; invalid when every attempt failed
    PeerAddress address; // the one connected to
    int error = 0; // errno of the most relevant failed attempt, when none connected
};

// Connects a blocking TCP socket (SOCK_CLOEXEC) to one of addresses, racing
// them: the first attempt starts at once, each next one after
// attemptDelay while none has connected (or at once when all attempts under
// way have failed), in the order of interleave_families. The first to
// connect wins and the others are closed. With every attempt failed, error
// is that of the most relevant one: refused, reset or timed out before
// unreachable, and among equals the one tried first (EDESTADDRREQ for no
// addresses at all). When slot is given, it holds one end of a socket pair
// while the race runs, so that its abort() (Stop, Skip, from any thread)
// ends the race at once with ECONNABORTED; the slot holds nothing afterwards.
// Signals do not end it. configure, when given, is applied to each socket
// before its connect (socket options). Called on the thread that owns slot.
ConnectOutcome connect_race(const std::vector<PeerAddress>& addresses,
    ConnectionSlot* slot = nullptr, std::chrono::milliseconds attemptDelay = CONNECT_ATTEMPT_DELAY,
    const std::function<void(int)>& configure = {});

} // namespace tamrix
