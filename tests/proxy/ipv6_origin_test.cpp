// Forwarded requests and tunnels to servers that listen on IPv6 only: the
// target written as a bracketed literal, the server reached on ::1.
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <thread>

#include "proxy/canned_replies.h"
#include "proxy/tunnel.h"
#include "proxy_fixture.h"
#include "tunnel_peer.h"

namespace tamrix {
namespace {

const std::string OK_REPLY = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nover IPv6";

std::string failure_page(int reason)
{
    return test::bytes_written([reason](int socket) { send_failure_page(socket, reason); });
}

TEST(ProxyIpv6Origin, RequestReachesAnOriginOnIpv6Loopback)
{
    if (!test::has_ipv6_loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    const test::TunnelPeer origin(AF_INET6);
    test::ProxyFixture proxy;
    proxy.start();
    const std::string authority = "[::1]:" + std::to_string(origin.port());
    for (const char* method : { "GET", "POST" }) {
        SCOPED_TRACE(method);
        std::string reply;
        std::thread client([&] {
            reply = proxy.ask(std::string(method) + " http://" + authority
                + "/x?q=1 HTTP/1.0\r\nHost: " + authority + "\r\n\r\n");
        });
        const UniqueFd server = origin.accept_one();
        const std::string expected
            = std::string(method) + " /x?q=1 HTTP/1.0\r\nHost: " + authority + "\r\n\r\n";
        if (server.valid()) {
            EXPECT_EQ(test::read_exactly(server.get(), expected.size()), expected);
            EXPECT_TRUE(test::send_everything(server.get(), OK_REPLY));
            shutdown(server.get(), SHUT_WR);
        }
        client.join();
        EXPECT_EQ(reply, OK_REPLY);
    }
}

TEST(ProxyIpv6Origin, FailuresOfIpv6Targets)
{
    if (!test::has_ipv6_loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    const std::uint16_t closed = test::unused_port();
    test::ProxyFixture proxy;
    proxy.settings.tunnelPorts.set(std::to_string(closed));
    proxy.start();
    const std::string target = "[::1]:" + std::to_string(closed);
    EXPECT_EQ(proxy.ask("GET http://" + target + "/x HTTP/1.0\r\n\r\n"),
        failure_page(PROXY_CONNECT_FAILED));
    EXPECT_EQ(
        proxy.ask("CONNECT " + target + " HTTP/1.1\r\n\r\n"), failure_page(PROXY_CONNECT_FAILED));
    EXPECT_EQ(proxy.ask("CONNECT [::1]:25 HTTP/1.1\r\n\r\n"), failure_page(PROXY_TUNNEL_PORT));
}

TEST(ProxyIpv6Origin, TunnelToAServerOnIpv6Loopback)
{
    if (!test::has_ipv6_loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    const test::TunnelPeer server(AF_INET6);
    test::ProxyFixture proxy;
    proxy.settings.tunnelPorts.set("443 " + std::to_string(server.port()));
    proxy.start();
    const std::string target = "[::1]:" + std::to_string(server.port());
    const std::string early = "bytes behind the head";
    const UniqueFd client = test::open_tunnel(
        proxy.port(), "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n" + early);
    const UniqueFd far = server.accept_one();
    ASSERT_TRUE(client.valid() && far.valid());
    EXPECT_EQ(test::read_exactly(client.get(), TUNNEL_ESTABLISHED.size()),
        std::string(TUNNEL_ESTABLISHED));
    EXPECT_EQ(test::read_exactly(far.get(), early.size()), early);
    EXPECT_TRUE(test::send_everything(far.get(), "and back"));
    EXPECT_EQ(test::read_exactly(client.get(), 8), "and back");
    shutdown(client.get(), SHUT_WR);
    EXPECT_TRUE(test::sees_end(far.get()));
    shutdown(far.get(), SHUT_WR);
    EXPECT_EQ(test::read_until_closed(client.get()), "");
}

} // namespace
} // namespace tamrix
