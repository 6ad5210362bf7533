// Forwarding: the request as the origin (or the upstream proxy) receives it,
// and the answer as the client receives it, both byte for byte.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

#include "proxy/forward.h"
#include "proxy_fixture.h"
#include "support/loopback_server.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

const std::string OK_REPLY = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nanswer";

bool folder_is_empty(const std::string& folder)
{
    return std::filesystem::is_empty(folder);
}

// Sends the pieces a moment apart, so the proxy sees them arrive separately.
std::string exchange_in_pieces(std::uint16_t port, const std::vector<std::string>& pieces)
{
    const UniqueFd client = test::connect_loopback(port);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            std::this_thread::sleep_for(20ms);
        send(client.get(), pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
    }
    return test::read_until_closed(client.get());
}

// The origin of an absolute-form request line: an IPv6 literal keeps its
// brackets, and the ':' in them are no port's.
TEST(ProxyForward, OriginOfTheRequestLine)
{
    struct Case {
        std::string line;
        std::string host;
        std::uint16_t port;
        std::string rewritten;
    };

    const Case cases[] = {
        { "GET http://h.invalid:81/a HTTP/1.0", "h.invalid", 81, "GET /a HTTP/1.0" },
        { "GET http://127.0.0.1/a HTTP/1.0", "127.0.0.1", 80, "GET /a HTTP/1.0" },
        { "GET http://[::1]:8080/a HTTP/1.0", "[::1]", 8080, "GET /a HTTP/1.0" },
        { "GET http://[::1]/a?b=[c] HTTP/1.0", "[::1]", 80, "GET /a?b=[c] HTTP/1.0" },
        { "HEAD http://[2001:db8::1]/ HTTP/1.0", "[2001:db8::1]", 80, "HEAD / HTTP/1.0" },
        { "GET http://[::ffff:127.0.0.1]:81/ HTTP/1.0", "[::ffff:127.0.0.1]", 81,
            "GET / HTTP/1.0" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ProxyLineBuffer line {};
        std::copy(c.line.begin(), c.line.end(), line.begin());
        OriginTarget origin;
        ASSERT_TRUE(take_origin_target(line, origin));
        EXPECT_EQ(std::string(origin.host), c.host);
        EXPECT_EQ(origin.port, c.port);
        EXPECT_EQ(std::string(line.data()), c.rewritten);
    }
    // A broken literal is cut as any host is, at its first ':', and is then
    // found nowhere.
    for (const std::string_view text : { "GET http://[::1/a HTTP/1.0",
             "GET http://[::1]x/a HTTP/1.0", "GET http://[::1 HTTP/1.0" }) {
        SCOPED_TRACE(text);
        ProxyLineBuffer line {};
        std::copy(text.begin(), text.end(), line.begin());
        OriginTarget origin;
        ASSERT_TRUE(take_origin_target(line, origin));
        EXPECT_EQ(std::string(origin.host), "[");
    }
}

TEST(ProxyForward, RequestAsTheOriginReceivesIt)
{
    struct Case {
        const char* what;
        // "@" stands for the origin's "http://127.0.0.1:<port>".
        std::vector<std::string> pieces;
        std::string expected;
    };

    const std::string body = "hello world";
    const Case cases[] = {
        { "headers kept in order",
            { "GET @/a/b?q=1 HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n" },
            "GET /a/b?q=1 HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n" },
        { "bare line feeds become CR LF", { "GET @/x HTTP/1.0\nX-One: 1\nX-Two:  two \r\n\n" },
            "GET /x HTTP/1.0\r\nX-One: 1\r\nX-Two:  two \r\n\r\n" },
        { "no header lines", { "HEAD @/ HTTP/1.0\r\n\r\n" }, "HEAD / HTTP/1.0\r\n\r\n" },
        { "line in pieces", { "GE", "T @/split HTTP/1.0\r", "\nA: b\r\n", "\r\n" },
            "GET /split HTTP/1.0\r\nA: b\r\n\r\n" },
        { "body of announced length",
            { "POST @/form HTTP/1.0\r\nContent-Length: 11\r\n\r\n" + body },
            "POST /form HTTP/1.0\r\nContent-Length: 11\r\n\r\n" + body },
        { "body sent later",
            { "POST @/form HTTP/1.0\r\nContent-Length: 11\r\n\r\n", "hello", " world" },
            "POST /form HTTP/1.0\r\nContent-Length: 11\r\n\r\n" + body },
        { "no body without a length", { "POST @/form HTTP/1.0\r\nX: y\r\n\r\n" + body },
            "POST /form HTTP/1.0\r\nX: y\r\n\r\n" },
        { "zero length", { "POST @/form HTTP/1.0\r\nContent-Length: 0\r\n\r\n" + body },
            "POST /form HTTP/1.0\r\nContent-Length: 0\r\n\r\n" },
    };
    test::ProxyFixture proxy;
    proxy.start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::LoopbackServer origin({ test::ScriptedReply { OK_REPLY } });
        std::vector<std::string> pieces = c.pieces;
        for (std::string& piece : pieces) {
            if (const auto at = piece.find('@'); at != std::string::npos)
                piece.replace(at, 1, origin.url(""));
        }
        EXPECT_EQ(exchange_in_pieces(proxy.port(), pieces), OK_REPLY);
        ASSERT_EQ(origin.requests().size(), 1U);
        EXPECT_EQ(origin.requests()[0], c.expected);
    }
    EXPECT_TRUE(folder_is_empty(proxy.data_path()));
}

// Bytes a client sends behind the announced body are no part of the request.
TEST(ProxyForward, NoMoreThanTheAnnouncedBody)
{
    test::ProxyFixture proxy;
    proxy.start();
    test::LoopbackServer origin({ test::ScriptedReply { OK_REPLY } });
    const std::string head = "POST /form HTTP/1.0\r\nContent-Length: 11\r\n\r\n";
    EXPECT_EQ(proxy.ask("POST " + origin.url("/form") + " HTTP/1.0\r\nContent-Length: 11\r\n\r\n"
                  + "hello worldTRAILING"),
        OK_REPLY);
    ASSERT_EQ(origin.requests().size(), 1U);
    EXPECT_EQ(origin.requests()[0], head + "hello world");
}

TEST(ProxyForward, AnswerReachesTheClientUnchanged)
{
    std::string binary;
    for (int i = 0; i < 300'000; ++i)
        binary.push_back(static_cast<char>(i * 31 % 256));
    const std::vector<test::ScriptedReply> replies = {
        { "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n<h1>gone</h1>" },
        { "HTTP/1.1 302 Found\r\nLocation: http://elsewhere.invalid/\r\nContent-Length: "
          "0\r\n\r\n" },
        { "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + binary, true,
            test::ScriptedReply::CLOSE, 0ms, 4096 },
        { "not even a status line\n\0\r\r\n"s },
        { "" },
    };
    test::ProxyFixture proxy;
    proxy.start();
    for (const test::ScriptedReply& reply : replies) {
        SCOPED_TRACE(reply.bytes.substr(0, 40));
        test::LoopbackServer origin({ reply });
        EXPECT_TRUE(
            proxy.ask("GET " + origin.url("/page.html") + " HTTP/1.0\r\n\r\n") == reply.bytes);
    }
    EXPECT_TRUE(folder_is_empty(proxy.data_path())) << "forwarded answers are not stored";
}

TEST(ProxyForward, ThroughTheUpstreamProxyTheLineIsUnchanged)
{
    const std::string requests[] = {
        "GET http://origin.invalid:8080/a/b.html?x=1 HTTP/1.0\r\nHost: origin.invalid\r\n\r\n",
        "HEAD http://origin.invalid/ HTTP/1.1\r\n\r\n",
        "POST http://origin.invalid/form HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc",
    };
    test::ProxyFixture proxy;
    proxy.settings.flags |= OPT_PROXY;
    proxy.settings.proxyHost.set("127.0.0.1");
    proxy.start();
    for (const std::string& request : requests) {
        SCOPED_TRACE(request);
        test::LoopbackServer upstream({ test::ScriptedReply { OK_REPLY } });
        proxy.settings.proxyPort = upstream.port();
        EXPECT_EQ(proxy.ask(request), OK_REPLY);
        ASSERT_EQ(upstream.requests().size(), 1U);
        EXPECT_EQ(upstream.requests()[0], request);
    }
}

} // namespace
} // namespace tamrix
