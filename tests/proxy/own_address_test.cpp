// The proxy never forwards to itself: whatever the target or the upstream
// proxy says, a connection to its own listening address and port gets the
// 504 page instead, so no chain of hops can form.
#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string>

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
