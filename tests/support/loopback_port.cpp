#include "support/loopback_port.h"

#include <arpa/inet.h>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

#include "base/unique_fd.h"

namespace tamrix::test {

namespace {

// How long the probe's own connection may take to close on loopback.
constexpr int CLOSE_WAIT_MS = 5000;

UniqueFd tcp_socket()
{
    return UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

} // namespace

sockaddr_in loopback_address(std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

std::uint16_t free_loopback_port()
{
    // A port merely bound and released may be anyone's the moment after:
    // under ctest -j other tests bind port 0 and connect all the time. So
    // the probe connects to itself and closes the accepted end first, which
    // leaves that end, on the port, in TIME_WAIT.
    UniqueFd listener = tcp_socket();
    const int reuse = 1;
    sockaddr_in address = loopback_address(0);
    socklen_t length = sizeof address;
    if (!listener.valid()
        || setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0
        || bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listener.get(), 1) != 0
        || getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    const std::uint16_t port = ntohs(address.sin_port);
    UniqueFd client = tcp_socket();
    if (!client.valid()
        || connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return port; // only bound and released: still a port, as before
    UniqueFd accepted(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    listener.reset();
    if (!accepted.valid())
        return port;
    accepted.reset();
    // The client closes only once the accepted end's FIN is in, so that the
    // accepted end, not the client's, is the one that waits.
    pollfd closed { client.get(), POLLIN, 0 };
    while (poll(&closed, 1, CLOSE_WAIT_MS) < 0 && errno == EINTR) { }
    return port;
}

} // namespace tamrix::test
