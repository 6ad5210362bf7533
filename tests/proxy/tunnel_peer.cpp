#include "tunnel_peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include "proxy_fixture.h"
#include "support/loopback_port.h"

namespace tamrix::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto PEER_TIMEOUT = std::chrono::seconds(10);

// Waits for socket to become readable; false after the deadline.
bool wait_readable(int socket, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready { socket, POLLIN, 0 };
        const int found = poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (found < 0 && errno == EINTR)
            continue;
        return found > 0;
    }
}

} // namespace

TunnelPeer::TunnelPeer()
{
    listening = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback_address(0);
    socklen_t length = sizeof address;
    if (!listening.valid()
        || bind(listening.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listening.get(), 256) != 0
        || getsockname(listening.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot listen on loopback: " << std::strerror(errno);
        return;
    }
    boundPort = ntohs(address.sin_port);
}

UniqueFd TunnelPeer::accept_one() const
{
    if (!wait_readable(listening.get(), Clock::now() + PEER_TIMEOUT)) {
        ADD_FAILURE() << "no connection reached the tunnel's far end within 10 s";
        return {};
    }
    UniqueFd accepted(accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!accepted.valid())
        ADD_FAILURE() << "accept: " << std::strerror(errno);
    return accepted;
}

std::string read_exactly(int socket, std::size_t count)
{
    std::string bytes;
    const auto deadline = Clock::now() + PEER_TIMEOUT;
    char buffer[65536];
    while (bytes.size() < count) {
        if (!wait_readable(socket, deadline)) {
            ADD_FAILURE() << "got " << bytes.size() << " of " << count << " bytes within 10 s";
            return bytes;
        }
        const ssize_t got = recv(socket, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ADD_FAILURE() << "the peer ended after " << bytes.size() << " of " << count << " bytes";
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

bool sees_end(int socket)
{
    char byte = 0;
    for (;;) {
        if (!wait_readable(socket, Clock::now() + PEER_TIMEOUT))
            return false;
        const ssize_t got = recv(socket, &byte, 1, 0);
        if (got < 0 && errno == EINTR)
            continue;
        return got == 0;
    }
}

bool send_everything(int socket, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

UniqueFd open_tunnel(std::uint16_t proxyPort, std::string_view request)
{
    UniqueFd client = connect_loopback(proxyPort);
    if (client.valid()) {
        EXPECT_TRUE(send_everything(client.get(), request));
    }
    return client;
}

std::string connect_head(std::uint16_t port)
{
    const std::string target = "127.0.0.1:" + std::to_string(port);
    return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
}

} // namespace tamrix::test
