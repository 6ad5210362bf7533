// CONNECT tunnels: which targets are refused and how, what an upstream proxy
// receives, and the bytes that flow both ways until each side has ended.
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "proxy/canned_replies.h"
#include "proxy/connection.h"
#include "proxy/tunnel.h"
#include "proxy_fixture.h"
#include "support/loopback_server.h"
#include "tunnel_peer.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;

std::string failure_page(int reason)
{
    return test::bytes_written([reason](int socket) { send_failure_page(socket, reason); });
}

std::string filtered_page()
{
    return test::bytes_written(send_filtered_page);
}

// Bytes that tell where in a long stream a piece came from.
std::string pattern(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * seed + i / 251) % 256);
    return bytes;
}

TEST(ProxyTunnel, TargetForms)
{
    struct Case {
        std::string line;
        bool taken;
        std::string host;
        std::uint16_t port;
    };

    const std::string longest(MAX_FORWARD_HOST_LENGTH, 'h');
    const Case cases[] = {
        { "CONNECT www.example:443 HTTP/1.1", true, "www.example", 443 },
        { "CONNECT www.example:443", true, "www.example", 443 },
        { "CONNECT   10.0.0.1:8443  HTTP/1.0", true, "10.0.0.1", 8443 },
        { "CONNECT my_host-1.example:1 HTTP/1.1", true, "my_host-1.example", 1 },
        { "CONNECT h:65535 HTTP/1.1", true, "h", 65535 },
        { "CONNECT h:00443 HTTP/1.1", true, "h", 443 },
        { "CONNECT " + longest + ":443 HTTP/1.1", true, longest, 443 },
        { "CONNECT " + longest + "h:443 HTTP/1.1", false, "", 0 },
        { "CONNECT www.example HTTP/1.1", false, "", 0 },
        { "CONNECT www.example: HTTP/1.1", false, "", 0 },
        { "CONNECT :443 HTTP/1.1", false, "", 0 },
        { "CONNECT www.example:https HTTP/1.1", false, "", 0 },
        { "CONNECT www.example:0 HTTP/1.1", false, "", 0 },
        { "CONNECT www.example:65536 HTTP/1.1", false, "", 0 },
        { "CONNECT www.example:443x HTTP/1.1", false, "", 0 },
        { "CONNECT www.example:443/ HTTP/1.1", false, "", 0 },
        { "CONNECT www.example:-1 HTTP/1.1", false, "", 0 },
        // An IPv6 literal is taken in brackets and in canonical form; one that
        // is broken or no address is refused.
        { "CONNECT [::1]:443 HTTP/1.1", true, "[::1]", 443 },
        { "CONNECT [0:0::1]:8443 HTTP/1.1", true, "[::1]", 8443 },
        { "CONNECT [2001:DB8::1]:443", true, "[2001:db8::1]", 443 },
        { "CONNECT [::1] HTTP/1.1", false, "", 0 },
        { "CONNECT [::1]: HTTP/1.1", false, "", 0 },
        { "CONNECT [::1:443 HTTP/1.1", false, "", 0 },
        { "CONNECT [::1]x:443 HTTP/1.1", false, "", 0 },
        { "CONNECT [::1]:443:443 HTTP/1.1", false, "", 0 },
        { "CONNECT [zz::1]:443 HTTP/1.1", false, "", 0 },
        { "CONNECT [127.0.0.1]:443 HTTP/1.1", false, "", 0 },
        { "CONNECT [fe80::1%25eth0]:443 HTTP/1.1", false, "", 0 },
        { "CONNECT ::1:443 HTTP/1.1", false, "", 0 },
        { "CONNECT https://www.example:443/ HTTP/1.1", false, "", 0 },
        { "CONNECT user@www.example:443 HTTP/1.1", false, "", 0 },
        { "CONNECT www.example:443:443 HTTP/1.1", false, "", 0 },
        { "CONNECT ", false, "", 0 },
        { "CONNECT", false, "", 0 },
        { "connect www.example:443 HTTP/1.1", true, "www.example", 443 },
        { "Connect\tWWW.example:443\tHTTP/1.1", true, "WWW.example", 443 },
        { " \t CONNECT \v\fwww.example:443\r", true, "www.example", 443 },
        { "CONNECTwww.example:443 HTTP/1.1", false, "", 0 },
        { "CONNECTS www.example:443 HTTP/1.1", false, "", 0 },
        { "GET www.example:443 HTTP/1.1", false, "", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 60));
        TunnelTarget target;
        EXPECT_EQ(take_tunnel_target(c.line, target), c.taken);
        EXPECT_EQ(std::string(target.host), c.host);
        EXPECT_EQ(target.port, c.port);
    }
}

TEST(ProxyTunnel, UpstreamLine)
{
    struct Case {
        std::string line;
        std::string upstream;
    };

    const Case cases[] = {
        { "CONNECT www.example:443 HTTP/1.1", "CONNECT www.example:443 HTTP/1.1" },
        { "CONNECT www.example:443", "CONNECT www.example:443" },
        { "connect\tWWW.example:0443  HTTP/1.0", "CONNECT WWW.example:443 HTTP/1.0" },
        { "CONNECT a.example:443\tb.example:25 HTTP/1.0",
            "CONNECT a.example:443 b.example:25 HTTP/1.0" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TunnelTarget target;
        ASSERT_TRUE(take_tunnel_target(c.line, target));
        EXPECT_EQ(upstream_connect_line(c.line, target), c.upstream);
    }
}

// Each refusal comes in this order: an unreadable target, the filter list,
// the port list, then what resolving and connecting find.
TEST(ProxyTunnel, Refusals)
{
    const std::uint16_t closed = test::unused_port();
    test::ProxyFixture proxy;
    proxy.settings.filters = {
        { FILTER_PREFIX, "blocked.invalid/" },
        { FILTER_PREFIX, "127.0.0.2:" },
    };
    proxy.start();
    const std::string own = std::to_string(proxy.port());
    proxy.settings.tunnelPorts.set("443 " + std::to_string(closed) + "," + own);

    struct Case {
        std::string line;
        std::string reply;
    };

    const Case cases[] = {
        { "CONNECT h.invalid HTTP/1.1", failure_page(PROXY_NOT_HTTP) },
        { "CONNECT h.invalid:https HTTP/1.1", failure_page(PROXY_NOT_HTTP) },
        { "CONNECT h.invalid:70000 HTTP/1.1", failure_page(PROXY_NOT_HTTP) },
        { "CONNECT [zz::1]:443 HTTP/1.1", failure_page(PROXY_NOT_HTTP) },
        { "CONNECT " + std::string(200, 'h') + ":443 HTTP/1.1", failure_page(PROXY_NOT_HTTP) },
        { "CONNECT blocked.invalid:443 HTTP/1.1", filtered_page() },
        { "CONNECT blocked.invalid:25 HTTP/1.1", filtered_page() },
        { "CONNECT 127.0.0.2:443 HTTP/1.1", filtered_page() },
        { "CONNECT h.invalid:25 HTTP/1.1", failure_page(PROXY_TUNNEL_PORT) },
        { "CONNECT h.invalid:8443 HTTP/1.1", failure_page(PROXY_TUNNEL_PORT) },
        { "CONNECT no-such-host.invalid:443 HTTP/1.1", failure_page(PROXY_HOST_NOT_FOUND) },
        { "CONNECT 127.0.0.1:" + std::to_string(closed) + " HTTP/1.1",
            failure_page(PROXY_CONNECT_FAILED) },
        { "CONNECT 127.0.0.1:" + own + " HTTP/1.1", failure_page(PROXY_LOOP) },
        { "CONNECT localhost:" + own + " HTTP/1.1", failure_page(PROXY_LOOP) },
        { "CONNECT 0.0.0.0:" + own + " HTTP/1.1", failure_page(PROXY_LOOP) },
        // The method in any letter case and behind any blanks is a CONNECT,
        // and host names are compared without case; a longer word is another
        // method, forwarded.
        { "connect blocked.invalid:443 HTTP/1.1", filtered_page() },
        { "CONNECT BLOCKED.INVALID:443 HTTP/1.1", filtered_page() },
        { "Connect h.invalid:25 HTTP/1.1", failure_page(PROXY_TUNNEL_PORT) },
        { "CONNECT\th.invalid:25\tHTTP/1.1", failure_page(PROXY_TUNNEL_PORT) },
        { " \tcOnNeCt \t h.invalid:25 HTTP/1.1", failure_page(PROXY_TUNNEL_PORT) },
        { "CONNECTblocked.invalid:443 HTTP/1.1", failure_page(PROXY_NOT_HTTP) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 60));
        EXPECT_EQ(proxy.ask(c.line + "\r\nHost: x\r\n\r\n"), c.reply);
    }
    proxy.settings.tunnelPorts.reset();
    EXPECT_EQ(proxy.ask("CONNECT 127.0.0.1:" + std::to_string(closed) + " HTTP/1.1\r\n\r\n"),
        failure_page(PROXY_TUNNEL_PORT))
        << "without a list only 443 is open";
}

TEST(ProxyTunnel, UpstreamProxyGetsTheRequestAsItCame)
{
    const std::string answer = "HTTP/1.0 407 Proxy Authentication Required\r\n\r\nupstream says no";
    test::LoopbackServer upstream({ test::ScriptedReply { answer } });
    test::ProxyFixture proxy;
    proxy.settings.flags |= OPT_PROXY;
    proxy.settings.proxyHost.set("127.0.0.1");
    proxy.settings.proxyPort = upstream.port();
    proxy.settings.filters = { { FILTER_SUBSTRING, "blocked" } };
    proxy.start();

    const std::string request = "CONNECT www.example.invalid:443 HTTP/1.1\r\n"
                                "Host: www.example.invalid:443\nProxy-Authorization: Basic eDp5\r\n"
                                "User-Agent: test\r\n\r\n";
    EXPECT_EQ(proxy.ask(request), answer);
    ASSERT_EQ(upstream.requests().size(), 1U);
    EXPECT_EQ(upstream.requests()[0],
        "CONNECT www.example.invalid:443 HTTP/1.1\r\nHost: www.example.invalid:443\r\n"
        "Proxy-Authorization: Basic eDp5\r\nUser-Agent: test\r\n\r\n");

    // The checks come before the upstream proxy is asked.
    EXPECT_EQ(proxy.ask("CONNECT www.example.invalid:25 HTTP/1.1\r\n\r\n"),
        failure_page(PROXY_TUNNEL_PORT));
    EXPECT_EQ(proxy.ask("CONNECT blocked.invalid:443 HTTP/1.1\r\n\r\n"), filtered_page());
    EXPECT_EQ(
        proxy.ask("CONNECT www.example.invalid HTTP/1.1\r\n\r\n"), failure_page(PROXY_NOT_HTTP));
    // Other spellings of the method are checked too, never passed on to a
    // proxy that might open them unchecked.
    for (const char* line :
        { "connect www.example.invalid:25 HTTP/1.1", "Connect www.example.invalid:25 HTTP/1.1",
            "CONNECT\twww.example.invalid:25 HTTP/1.1", " CONNECT www.example.invalid:25 HTTP/1.1",
            "CONNECT  BLOCKED.invalid:443 HTTP/1.1" }) {
        SCOPED_TRACE(line);
        const std::string reply = proxy.ask(std::string(line) + "\r\n\r\n");
        EXPECT_TRUE(reply == failure_page(PROXY_TUNNEL_PORT) || reply == filtered_page()) << reply;
    }
    EXPECT_EQ(upstream.connections(), 1U);
}

// A spelling that passes the checks reaches the upstream proxy as the target
// that was checked, in the usual form.
TEST(ProxyTunnel, UpstreamProxyGetsTheCheckedTargetWhateverTheSpelling)
{
    const std::string answer = "HTTP/1.0 407 Proxy Authentication Required\r\n\r\nno";
    test::LoopbackServer upstream({ test::ScriptedReply { answer } });
    test::ProxyFixture proxy;
    proxy.settings.flags |= OPT_PROXY;
    proxy.settings.proxyHost.set("127.0.0.1");
    proxy.settings.proxyPort = upstream.port();
    proxy.start();

    EXPECT_EQ(
        proxy.ask("cOnnect\t  WWW.example.invalid:00443\tHTTP/1.1\r\nHost: x\r\n\r\n"), answer);
    ASSERT_EQ(upstream.requests().size(), 1U);
    EXPECT_EQ(
        upstream.requests()[0], "CONNECT WWW.example.invalid:443 HTTP/1.1\r\nHost: x\r\n\r\n");
}

// Directly, and through a second proxy as the upstream one: what the client
// sends behind its head in the same piece reaches the server first, large
// streams cross each other, and after the client has ended its sending half
// the server's later reply still arrives.
TEST(ProxyTunnel, BytesBothWaysAndHalfClose)
{
    for (const bool viaUpstream : { false, true }) {
        SCOPED_TRACE(viaUpstream ? "through an upstream proxy" : "direct");
        test::TunnelPeer server;
        test::ProxyFixture upstream;
        upstream.settings.tunnelPorts.set(std::to_string(server.port()));
        upstream.start();
        test::ProxyFixture proxy;
        proxy.settings.tunnelPorts.set(std::to_string(server.port()));
        if (viaUpstream) {
            proxy.settings.flags |= OPT_PROXY;
            proxy.settings.proxyHost.set("localhost");
            proxy.settings.proxyPort = upstream.port();
        }
        proxy.start();

        const std::string early = "\x16\x03\x01 early bytes, a ClientHello perhaps";
        const UniqueFd client
            = test::open_tunnel(proxy.port(), test::connect_head(server.port()) + early);
        const UniqueFd far = server.accept_one();
        ASSERT_TRUE(client.valid() && far.valid());
        EXPECT_EQ(test::read_exactly(far.get(), early.size()), early);
        EXPECT_EQ(test::read_exactly(client.get(), TUNNEL_ESTABLISHED.size()),
            std::string(TUNNEL_ESTABLISHED));

        const std::string up = pattern(3'000'000, 7);
        const std::string down = pattern(2'000'000, 13);
        std::thread clientSends([&] {
            EXPECT_TRUE(test::send_everything(client.get(), up));
            shutdown(client.get(), SHUT_WR);
        });
        std::thread serverSends([&] { EXPECT_TRUE(test::send_everything(far.get(), down)); });
        EXPECT_TRUE(test::read_exactly(far.get(), up.size()) == up);
        EXPECT_TRUE(test::sees_end(far.get())) << "the client's end reaches the server";
        EXPECT_TRUE(test::read_exactly(client.get(), down.size()) == down);
        clientSends.join();
        serverSends.join();

        const std::string late = "the answer after the client's end";
        EXPECT_TRUE(test::send_everything(far.get(), late));
        shutdown(far.get(), SHUT_WR);
        EXPECT_EQ(test::read_until_closed(client.get()), late);
    }
}

TEST(ProxyTunnel, HalfOpenTunnelsLeaveNothingBehind)
{
    constexpr std::size_t TUNNELS = 200;
    test::ProxyFixture proxy;
    proxy.start();
    test::TunnelPeer server;
    proxy.settings.tunnelPorts.set(std::to_string(server.port()));
    const std::size_t connectionsBefore = proxy_connections_open();
    const std::size_t descriptorsBefore = test::open_fd_count();

    struct Tunnel {
        UniqueFd client;
        UniqueFd far;
    };

    std::vector<Tunnel> tunnels;
    for (std::size_t i = 0; i < TUNNELS; ++i) {
        Tunnel tunnel;
        tunnel.client = test::open_tunnel(proxy.port(), test::connect_head(server.port()));
        tunnel.far = server.accept_one();
        ASSERT_TRUE(tunnel.client.valid() && tunnel.far.valid()) << i;
        ASSERT_EQ(
            test::read_exactly(tunnel.client.get(), TUNNEL_ESTABLISHED.size()), TUNNEL_ESTABLISHED)
            << i;
        tunnels.push_back(std::move(tunnel));
    }
    // Every other tunnel is half-closed from the client's side, the rest from
    // the server's; the end must come through while the other way stays open.
    for (std::size_t i = 0; i < TUNNELS; ++i) {
        const bool fromClient = i % 2 == 0;
        const int ending = fromClient ? tunnels[i].client.get() : tunnels[i].far.get();
        const int other = fromClient ? tunnels[i].far.get() : tunnels[i].client.get();
        shutdown(ending, SHUT_WR);
        ASSERT_TRUE(test::sees_end(other)) << i;
        ASSERT_TRUE(test::send_everything(other, "still open"));
        ASSERT_EQ(test::read_exactly(ending, 10), "still open") << i;
    }
    tunnels.clear();

    EXPECT_TRUE(test::wait_until_open_at_most(connectionsBefore))
        << proxy_connections_open() - connectionsBefore << " tunnels still open";
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (test::open_fd_count() > descriptorsBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(test::open_fd_count(), descriptorsBefore);
}

} // namespace
} // namespace tamrix
