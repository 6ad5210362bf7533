// The far end of a tunnel under test: a listening socket on 127.0.0.1 (or
// ::1) whose connections the test accepts and drives itself, plus bounded
// reads and a CONNECT helper for the client's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace tamrix::test {

class TunnelPeer {
public:
    // On failure the test fails and port() is 0.
    TunnelPeer();

    // On ::1 for AF_INET6, else on 127.0.0.1.
    explicit TunnelPeer(int family);

    std::uint16_t port() const { return boundPort; }

    // The next connection, waited for at most 10 s; invalid (and a test
    // failure) when none comes.
    UniqueFd accept_one() const;

private:
    UniqueFd listening;
    std::uint16_t boundPort = 0;
};

// Exactly count bytes from socket, or fewer (and a test failure) when the
// peer closes first or 10 s pass.
std::string read_exactly(int socket, std::size_t count);

// True when the peer has ended its sending half: the next read, waited for
// at most 10 s, gives end of stream.
bool sees_end(int socket);

// Sends all of bytes, blocking; false when the peer stops taking them.
bool send_everything(int socket, std::string_view bytes);

// A client of the proxy at port that has sent request in one piece.
UniqueFd open_tunnel(std::uint16_t proxyPort, std::string_view request);

// "CONNECT 127.0.0.1:<port> HTTP/1.1" with a Host line and the empty line.
std::string connect_head(std::uint16_t port);

} // namespace tamrix::test
