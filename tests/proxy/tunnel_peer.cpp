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
    : TunnelPeer(AF_INET)
{ }

TunnelPeer::TunnelPeer(int family)
{
    sockaddr_storage address {};
    socklen_t length = sizeof(sockaddr_in);
    if (family == AF_INET6) {
        sockaddr_in6 loopback {};
        loopback.sin6_family = AF_INET6;
        loopback.sin6_addr = in6addr_loopback;
        std::memcpy(&address, &loopback, sizeof loopback);
        length = sizeof loopback;
    } else {
        const sockaddr_in loopback = loopback_address(0);
        std::memcpy(&address, &loopback, sizeof loopback);
    }
    listening = UniqueFd(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listening.valid()
        || bind(listening.get(), reinterpret_cast<sockaddr*>(&address), length) != 0
        || listen(listening.get(), 256) != 0
        || getsockname(listening.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot listen on loopback: " << std::strerror(errno);
        return;
    }
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 bound {};
        std::memcpy(&bound, &address, sizeof bound);
        boundPort = ntohs(bound.sin6_port);
    } else {
        sockaddr_in bound {};
        std::memcpy(&bound, &address, sizeof bound);
        boundPort = ntohs(bound.sin_port);
    }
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
