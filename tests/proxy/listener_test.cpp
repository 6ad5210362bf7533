// Where the proxy listens: on IPv6 addresses and on lists of addresses, each
// socket served as the others; a list it cannot wholly listen on leaves it
// listening nowhere.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "proxy/canned_replies.h"
#include "proxy/listener.h"
#include "proxy_fixture.h"
#include "support/command_output.h"
#include "tunnel_peer.h"

namespace tamrix {
namespace {

const std::string BODY = "plain";
const std::string SERVED
    = "HTTP/1.0 200 Local file served\r\nServer: Tamrix/2.0\r\nContent-Length: 5\r\n\r\n" + BODY;
const std::string REQUEST = "GET http://h.invalid/plain.txt HTTP/1.0\r\n\r\n";

// True when nothing listens at address and port: a connect is refused.
bool refused(const char* address, std::uint16_t port)
{
    const int family
        = std::string_view(address).find(':') == std::string_view::npos ? AF_INET : AF_INET6;
    const UniqueFd client(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage peer {};
    socklen_t size = 0;
    if (family == AF_INET) {
        sockaddr_in in {};
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        inet_pton(AF_INET, address, &in.sin_addr);
        std::memcpy(&peer, &in, sizeof in);
        size = sizeof in;
    } else {
        sockaddr_in6 in6 {};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        inet_pton(AF_INET6, address, &in6.sin6_addr);
        std::memcpy(&peer, &in6, sizeof in6);
        size = sizeof in6;
    }
    return client.valid()
        && connect(client.get(), reinterpret_cast<const sockaddr*>(&peer), size) != 0
        && errno == ECONNREFUSED;
}

bool system_is_dual_stack()
{
    std::ifstream setting("/proc/sys/net/ipv6/bindv6only");
    int only = 1;
    return setting >> only && only == 0;
}

TEST(ProxyListener, ServesOnIpv6LoopbackAlone)
{
    if (!test::has_ipv6_loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    test::ProxyFixture proxy;
    proxy.settings.listenAddress.set("::1");
    proxy.start();
    proxy.store("h.invalid/plain.txt", BODY);
    const test::CommandResult curl
        = test::run_command("env -i PATH=/usr/bin:/bin curl -s --max-time 10 -x '[::1]:"
            + std::to_string(proxy.port()) + "' http://h.invalid/plain.txt");
    EXPECT_EQ(curl.exitCode, 0);
    EXPECT_EQ(curl.output, BODY);
    EXPECT_EQ(proxy.ask_at("::1", REQUEST), SERVED);
    EXPECT_TRUE(refused("127.0.0.1", proxy.port())) << "an IPv6 address takes no IPv4";
}

TEST(ProxyListener, ServesEveryAddressOfAList)
{
    if (!test::has_ipv6_loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    for (const char* list : { "127.0.0.1 ::1", "127.0.0.1,::1", " ::1 ,\t127.0.0.1, " }) {
        SCOPED_TRACE(list);
        test::ProxyFixture proxy;
        proxy.settings.listenAddress.set(list);
        proxy.start();
        proxy.store("h.invalid/plain.txt", BODY);
        EXPECT_EQ(proxy.ask_at("127.0.0.1", REQUEST), SERVED);
        EXPECT_EQ(proxy.ask_at("::1", REQUEST), SERVED);
        EXPECT_EQ(proxy.ask_at("127.0.0.1", REQUEST), SERVED);
        EXPECT_TRUE(refused("127.0.0.2", proxy.port()));
    }
}

TEST(ProxyListener, EveryAddressOfBothFamilies)
{
    if (!test::has_ipv6_loopback() || !system_is_dual_stack())
        GTEST_SKIP() << "IPv6 sockets here take no IPv4";
    test::ProxyFixture proxy;
    proxy.settings.listenAddress.set("::");
    proxy.start();
    proxy.store("h.invalid/plain.txt", BODY);
    for (const char* address : { "::1", "127.0.0.1", "127.0.0.2" }) {
        SCOPED_TRACE(address);
        EXPECT_EQ(proxy.ask_at(address, REQUEST), SERVED);
    }
}

TEST(ProxyListener, ListWithABadEntryListensNowhere)
{
    const char* lists[] = {
        "127.0.0.1 localhost",
        "127.0.0.1,::1,[::1]",
        "::1 300.1.2.3",
        "127.0.0.1;::1",
        "127.0.0.1:3128",
    };
    for (const char* list : lists) {
        SCOPED_TRACE(list);
        Settings settings;
        settings.listenAddress.set(list);
        settings.listenPort = test::unused_port();
        EXPECT_TRUE(open_proxy_sockets(settings).empty());
        EXPECT_FALSE(open_proxy_socket(settings).valid());
        EXPECT_TRUE(refused("127.0.0.1", settings.listenPort));
    }
}

TEST(ProxyListener, AnAddressInUseSpoilsTheWholeList)
{
    if (!test::has_ipv6_loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    // A port free on both addresses, then given up on 127.0.0.1 only: ::1
    // keeps it taken.
    Settings settings;
    settings.listenAddress.set("127.0.0.1 ::1");
    ProxySockets taken = open_proxy_sockets_on_free_port(settings);
    ASSERT_EQ(taken.sockets.size(), 2u);
    taken.sockets[0].reset();
    settings.listenPort = taken.port;
    EXPECT_TRUE(open_proxy_sockets(settings).empty());
    EXPECT_TRUE(refused("127.0.0.1", taken.port)) << "the IPv4 socket is given up again";
    // Alone, the IPv4 address can have the port; so can both once ::1 is free.
    settings.listenAddress.set("127.0.0.1");
    EXPECT_EQ(open_proxy_sockets(settings).size(), 1u);
    settings.listenAddress.set("127.0.0.1 ::1");
    taken.sockets[1].reset();
    EXPECT_EQ(open_proxy_sockets(settings).size(), 2u);
    EXPECT_FALSE(open_proxy_socket(settings).valid()) << "one socket of two cannot be given";
}

// The port a socket is bound to.
std::uint16_t port_of(const UniqueFd& socket)
{
    sockaddr_storage local {};
    socklen_t size = sizeof local;
    EXPECT_EQ(getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &size), 0);
    sockaddr_in6 in6 {};
    sockaddr_in in {};
    std::memcpy(&in6, &local, sizeof in6);
    std::memcpy(&in, &local, sizeof in);
    return ntohs(local.ss_family == AF_INET6 ? in6.sin6_port : in.sin_port);
}

// The tests' way to a port: one the system picks, shared by every address
// of the list, whatever listenPort says; a list that open_proxy_sockets
// refuses gives nothing here either.
TEST(ProxyListener, OnAFreePortEveryAddressSharesThePickedPort)
{
    struct Case {
        const char* list;
        std::vector<const char*> reached; // empty: nothing may be opened
        bool needsIpv6 = false;
    };

    const Case cases[] = {
        { "127.0.0.1", { "127.0.0.1" } },
        { "127.0.0.1 ::1", { "127.0.0.1", "::1" }, true },
        { "::1,127.0.0.1", { "::1", "127.0.0.1" }, true },
        { "127.0.0.1 localhost", {} },
    };
    const test::TunnelPeer taken;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        if (c.needsIpv6 && !test::has_ipv6_loopback())
            continue;
        Settings settings;
        settings.listenAddress.set(c.list);
        settings.listenPort = taken.port();
        const ProxySockets bound = open_proxy_sockets_on_free_port(settings);
        ASSERT_EQ(bound.sockets.size(), c.reached.size());
        if (c.reached.empty()) {
            EXPECT_EQ(bound.port, 0);
            continue;
        }
        EXPECT_NE(bound.port, 0);
        EXPECT_NE(bound.port, taken.port()) << "listenPort is left aside";
        for (std::size_t i = 0; i < c.reached.size(); ++i) {
            SCOPED_TRACE(c.reached[i]);
            EXPECT_EQ(port_of(bound.sockets[i]), bound.port);
            EXPECT_FALSE(refused(c.reached[i], bound.port));
        }
    }
}

TEST(ProxyListener, OneSocketEndingLeavesTheOthersServed)
{
    if (!test::has_ipv6_loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    Settings settings;
    settings.listenAddress.set("127.0.0.1 ::1");
    const ProxySockets bound = open_proxy_sockets_on_free_port(settings);
    const std::vector<UniqueFd>& sockets = bound.sockets;
    ASSERT_EQ(sockets.size(), 2u);
    settings.listenPort = bound.port;
    const std::vector<int> listening = { sockets[0].get(), sockets[1].get() };
    std::thread acceptor([&] {
        accept_proxy_connections(
            listening, settings, [](const Settings&) -> Interception* { return nullptr; });
    });
    // Forwarded at once, and refused without a server: an answer from the
    // proxy alone.
    const std::string request = "POST ftp://x/ HTTP/1.0\r\n\r\n";
    const std::string notHttp
        = test::bytes_written([](int socket) { send_failure_page(socket, PROXY_NOT_HTTP); });
    EXPECT_EQ(test::exchange_at("127.0.0.1", settings.listenPort, request), notHttp);
    shutdown(sockets[0].get(), SHUT_RDWR);
    EXPECT_EQ(test::exchange_at("::1", settings.listenPort, request), notHttp);
    shutdown(sockets[1].get(), SHUT_RDWR);
    acceptor.join(); // returns once no socket is left
    EXPECT_TRUE(test::wait_until_open_at_most());
}

} // namespace
} // namespace tamrix
