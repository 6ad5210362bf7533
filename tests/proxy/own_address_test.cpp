// The proxy never forwards to itself: whatever the target or the upstream
// proxy says, a connection to its own listening address and port gets the
// 504 page instead, so no chain of hops can form.
#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "proxy/canned_replies.h"
#include "proxy/connection.h"
#include "proxy/own_address.h"
#include "proxy_fixture.h"
#include "support/loopback_server.h"

namespace tamrix {
namespace {

sockaddr_in address_of(const char* dotted, std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET, dotted, &address.sin_addr), 1) << dotted;
    return address;
}

// A numeric address of either family with port, as a socket address.
sockaddr_storage storage_of(const char* text, std::uint16_t port)
{
    sockaddr_storage storage {};
    sockaddr_in in {};
    sockaddr_in6 in6 {};
    if (inet_pton(AF_INET, text, &in.sin_addr) == 1) {
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        std::memcpy(&storage, &in, sizeof in);
    } else if (inet_pton(AF_INET6, text, &in6.sin6_addr) == 1) {
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        std::memcpy(&storage, &in6, sizeof in6);
    } else {
        ADD_FAILURE() << "no numeric address: " << text;
    }
    return storage;
}

in6_addr ipv6_of(const char* text)
{
    in6_addr address {};
    EXPECT_EQ(inet_pton(AF_INET6, text, &address), 1) << text;
    return address;
}

std::string loop_page()
{
    return test::bytes_written([](int socket) { send_failure_page(socket, PROXY_LOOP); });
}

TEST(ProxyOwnAddress, WhichTargetsAreTheListener)
{
    struct Case {
        const char* listening;
        std::uint16_t listenPort;
        const char* target;
        std::uint16_t targetPort;
        bool own;
    };

    const Case cases[] = {
        { "127.0.0.1", 3128, "127.0.0.1", 3128, true },
        { "127.0.0.1", 3128, "0.0.0.0", 3128, true },
        { "127.0.0.1", 3128, "127.0.0.1", 3129, false },
        { "127.0.0.1", 3128, "127.0.0.2", 3128, false },
        { "127.0.0.1", 3128, "10.1.2.3", 3128, false },
        { "10.1.2.3", 8080, "10.1.2.3", 8080, true },
        { "10.1.2.3", 8080, "127.0.0.1", 8080, false },
        { "10.1.2.3", 8080, "0.0.0.0", 8080, false },
        { "0.0.0.0", 3128, "127.0.0.1", 3128, true },
        { "0.0.0.0", 3128, "127.255.0.9", 3128, true },
        { "0.0.0.0", 3128, "0.0.0.0", 3128, true },
        { "0.0.0.0", 3128, "10.1.2.3", 3128, true },
        { "0.0.0.0", 3128, "192.168.7.7", 3128, true },
        { "0.0.0.0", 3128, "192.168.7.8", 3128, false },
        { "0.0.0.0", 3128, "127.0.0.1", 80, false },
        { "0.0.0.0", 3128, "10.1.2.4", 3128, false },
        // Not known where it listens: nothing is refused.
        { "127.0.0.1", 0, "127.0.0.1", 0, false },
    };
    const std::vector<in_addr> local
        = { address_of("10.1.2.3", 0).sin_addr, address_of("192.168.7.7", 0).sin_addr };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.listening) + ":" + std::to_string(c.listenPort) + " to "
            + c.target + ":" + std::to_string(c.targetPort));
        EXPECT_EQ(is_own_listener(address_of(c.listening, c.listenPort),
                      address_of(c.target, c.targetPort), local),
            c.own);
    }
}

TEST(ProxyOwnAddress, WhichTargetsAreTheListenerInEitherFamily)
{
    struct Case {
        const char* listening;
        std::uint16_t listenPort;
        const char* target;
        std::uint16_t targetPort;
        bool own;
    };

    const Case cases[] = {
        { "::1", 3128, "::1", 3128, true },
        { "::1", 3128, "::", 3128, true },
        { "::1", 3128, "::1", 3129, false },
        { "::1", 3128, "127.0.0.1", 3128, false },
        { "::1", 3128, "::ffff:127.0.0.1", 3128, false },
        { "::1", 3128, "2001:db8::7", 3128, false },
        { "127.0.0.1", 3128, "::ffff:127.0.0.1", 3128, true },
        { "127.0.0.1", 3128, "::ffff:0.0.0.0", 3128, true },
        { "127.0.0.1", 3128, "::ffff:127.0.0.2", 3128, false },
        { "127.0.0.1", 3128, "::1", 3128, false },
        { "127.0.0.1", 3128, "::", 3128, false },
        { "2001:db8::7", 8080, "2001:db8::7", 8080, true },
        { "2001:db8::7", 8080, "::1", 8080, false },
        { "2001:db8::7", 8080, "::", 8080, false },
        { "2001:db8::7", 8080, "10.1.2.3", 8080, false },
        { "::ffff:127.0.0.1", 3128, "127.0.0.1", 3128, true },
        { "::ffff:127.0.0.1", 3128, "::1", 3128, false },
        // Every address, of both families.
        { "::", 3128, "::1", 3128, true },
        { "::", 3128, "::", 3128, true },
        { "::", 3128, "127.0.0.1", 3128, true },
        { "::", 3128, "127.9.9.9", 3128, true },
        { "::", 3128, "0.0.0.0", 3128, true },
        { "::", 3128, "::ffff:127.0.0.1", 3128, true },
        { "::", 3128, "2001:db8::7", 3128, true },
        { "::", 3128, "10.1.2.3", 3128, true },
        { "::", 3128, "::ffff:10.1.2.3", 3128, true },
        { "::", 3128, "2001:db8::8", 3128, false },
        { "::", 3128, "fe80::1", 3128, false },
        { "::", 3128, "10.1.2.4", 3128, false },
        { "::", 3128, "::1", 80, false },
        // Every IPv4 address: the IPv6 forms of those, but no IPv6 address.
        { "0.0.0.0", 3128, "::ffff:127.0.0.1", 3128, true },
        { "0.0.0.0", 3128, "::ffff:127.3.2.1", 3128, true },
        { "0.0.0.0", 3128, "::ffff:10.1.2.3", 3128, true },
        { "0.0.0.0", 3128, "::ffff:10.1.2.4", 3128, false },
        { "0.0.0.0", 3128, "::1", 3128, false },
        { "0.0.0.0", 3128, "::", 3128, false },
        { "0.0.0.0", 3128, "2001:db8::7", 3128, false },
        // Not known where it listens: nothing is refused.
        { "::1", 0, "::1", 0, false },
        { "::", 0, "::1", 0, false },
    };
    const InterfaceAddresses local = {
        { address_of("10.1.2.3", 0).sin_addr, address_of("192.168.7.7", 0).sin_addr },
        { ipv6_of("2001:db8::7"), ipv6_of("::1") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.listening) + " port " + std::to_string(c.listenPort) + " to "
            + c.target + " port " + std::to_string(c.targetPort));
        EXPECT_EQ(is_own_listener(storage_of(c.listening, c.listenPort),
                      storage_of(c.target, c.targetPort), local),
            c.own);
    }
}

TEST(ProxyOwnAddress, AnyOfSeveralListeners)
{
    const ListeningAddresses both = { storage_of("127.0.0.1", 3128), storage_of("::1", 3128) };

    struct Case {
        const char* target;
        std::uint16_t port;
        bool own;
    };

    const Case cases[] = {
        { "127.0.0.1", 3128, true },
        { "::1", 3128, true },
        { "::", 3128, true },
        { "0.0.0.0", 3128, true },
        { "::ffff:127.0.0.1", 3128, true },
        { "127.0.0.2", 3128, false },
        { "::1", 3129, false },
        { "127.0.0.1", 80, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " port " + std::to_string(c.port));
        EXPECT_EQ(reaches_own_listener(both, storage_of(c.target, c.port)), c.own);
    }
    EXPECT_FALSE(reaches_own_listener({}, storage_of("127.0.0.1", 3128)));
    // On every address, the machine's own interfaces are asked.
    const ListeningAddresses everywhere = { storage_of("::", 3128) };
    EXPECT_TRUE(reaches_own_listener(everywhere, storage_of("::1", 3128)));
    EXPECT_TRUE(reaches_own_listener(everywhere, storage_of("127.0.0.1", 3128)));
    EXPECT_FALSE(reaches_own_listener(everywhere, storage_of("2001:db8::8", 3128)));
}

TEST(ProxyOwnAddress, InterfaceAddressesIncludeLoopback)
{
    const std::vector<in_addr> local = local_interface_addresses();
    const in_addr loopback = address_of("127.0.0.1", 0).sin_addr;
    EXPECT_NE(std::find_if(local.begin(), local.end(),
                  [&](in_addr a) { return a.s_addr == loopback.s_addr; }),
        local.end());
}

TEST(ProxyOwnAddress, TargetsThatReachTheProxyItself)
{
    for (const char* listenAddress : { "127.0.0.1", "0.0.0.0" }) {
        SCOPED_TRACE(listenAddress);
        test::ProxyFixture proxy;
        proxy.settings.listenAddress.set(listenAddress);
        proxy.start();
        const std::string self = "http://127.0.0.1:" + std::to_string(proxy.port());
        std::string chain;
        for (int i = 0; i < 50; ++i)
            chain += self;
        const std::string targets[] = {
            self + "/page.html",
            self + self + "http://h.invalid/p",
            chain + "http://h.invalid/p",
            "http://localhost:" + std::to_string(proxy.port()) + "/x",
            "http://0.0.0.0:" + std::to_string(proxy.port()) + "/x",
            "http://127.0.0.1:" + std::to_string(proxy.port() + 65536) + "/x",
        };
        for (const std::string& target : targets) {
            for (const char* method : { "GET ", "POST " }) {
                const std::string line = method + target + " HTTP/1.0";
                SCOPED_TRACE(line.substr(0, 120));
                EXPECT_EQ(proxy.ask(line + "\r\nAccept: */*\r\n\r\n"), loop_page());
                EXPECT_TRUE(test::wait_until_open_at_most());
            }
        }
    }
}

TEST(ProxyOwnAddress, InterfaceAddressesOfBothFamilies)
{
    if (!test::has_ipv6_loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    const InterfaceAddresses local = interface_addresses();
    const in_addr loopback = address_of("127.0.0.1", 0).sin_addr;
    EXPECT_TRUE(std::any_of(local.ipv4.begin(), local.ipv4.end(),
        [&](in_addr a) { return a.s_addr == loopback.s_addr; }));
    EXPECT_TRUE(std::any_of(local.ipv6.begin(), local.ipv6.end(),
        [](const in6_addr& a) { return IN6_IS_ADDR_LOOPBACK(&a); }));
}

TEST(ProxyOwnAddress, Ipv6TargetsThatReachTheProxyItself)
{
    if (!test::has_ipv6_loopback())
        GTEST_SKIP() << "no IPv6 loopback here";

    struct Case {
        const char* listening;
        std::vector<std::string> hosts; // each reaches the proxy at its port
    };

    const Case cases[] = {
        { "127.0.0.1", { "[::ffff:127.0.0.1]", "[::ffff:7f00:1]", "[::ffff:0.0.0.0]" } },
        { "::1", { "[::1]", "[::]", "[0:0:0:0:0:0:0:1]" } },
        { "127.0.0.1 ::1", { "[::1]", "[::ffff:127.0.0.1]", "127.0.0.1", "localhost" } },
        { "::", { "[::1]", "[::]", "[::ffff:127.0.0.1]", "127.0.0.1", "127.3.2.1" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listening);
        test::ProxyFixture proxy;
        proxy.settings.listenAddress.set(c.listening);
        proxy.start();
        const std::string port = std::to_string(proxy.port());
        proxy.settings.tunnelPorts.set(port);
        const std::string client
            = std::string(c.listening).find('.') != std::string::npos ? "127.0.0.1" : "::1";
        for (const std::string& host : c.hosts) {
            const std::string self = "http://" + host + ":" + port;
            const std::string lines[] = {
                "GET " + self + "/x HTTP/1.0",
                "POST " + self + "/x HTTP/1.0",
                "GET " + self + self + "/x HTTP/1.0",
                "CONNECT " + host + ":" + port + " HTTP/1.1",
            };
            for (const std::string& line : lines) {
                SCOPED_TRACE(line);
                EXPECT_EQ(proxy.ask_at(client, line + "\r\nAccept: */*\r\n\r\n"), loop_page());
            }
        }
        EXPECT_TRUE(test::wait_until_open_at_most());
    }
}

TEST(ProxyOwnAddress, OnlyFromAnAddressOfLoopbackWhenListeningEverywhere)
{
    test::ProxyFixture proxy;
    proxy.settings.listenAddress.set("0.0.0.0");
    proxy.start();
    EXPECT_EQ(
        proxy.ask("GET http://127.3.2.1:" + std::to_string(proxy.port()) + "/x HTTP/1.0\r\n\r\n"),
        loop_page());
    // Another port of the same machine is forwarded as usual.
    const std::string reply = "HTTP/1.0 200 OK\r\n\r\nelsewhere";
    test::LoopbackServer origin({ test::ScriptedReply { reply } });
    EXPECT_EQ(proxy.ask("GET " + origin.url("/x") + " HTTP/1.0\r\n\r\n"), reply);
}

TEST(ProxyOwnAddress, UpstreamProxyThatIsTheProxyItself)
{
    for (const char* upstream : { "127.0.0.1", "localhost" }) {
        SCOPED_TRACE(upstream);
        test::ProxyFixture proxy;
        proxy.settings.flags |= OPT_PROXY;
        proxy.settings.proxyHost.set(upstream);
        proxy.start();
        proxy.settings.proxyPort = proxy.port();
        EXPECT_EQ(proxy.ask("GET http://origin.invalid/x HTTP/1.0\r\n\r\n"), loop_page());
        EXPECT_EQ(proxy.ask("POST http://origin.invalid/x HTTP/1.0\r\n\r\n"), loop_page());
        EXPECT_TRUE(test::wait_until_open_at_most());
    }
}

} // namespace
} // namespace tamrix
