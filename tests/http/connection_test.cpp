#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>

#include "fetch_fixture.h"
#include "http/connection.h"
#include "http/socket_error.h"
#include "support/loopback_server.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A loopback port on which nothing listens.
std::uint16_t closed_port()
{
    UniqueFd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// A socket bound to a loopback port of family, listening or not; port is set
// to the port it got.
UniqueFd loopback_socket(int family, bool listening, std::uint16_t& port)
{
    UniqueFd bound(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage address {};
    socklen_t size = sizeof(sockaddr_in);
    if (family == AF_INET6) {
        auto& ipv6 = reinterpret_cast<sockaddr_in6&>(address);
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_addr = in6addr_loopback;
        size = sizeof ipv6;
    } else {
        auto& ipv4 = reinterpret_cast<sockaddr_in&>(address);
        ipv4.sin_family = AF_INET;
        ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    auto* where = reinterpret_cast<sockaddr*>(&address);
    EXPECT_EQ(bind(bound.get(), where, size), 0);
    if (listening) {
        EXPECT_EQ(listen(bound.get(), 4), 0);
    }
    getsockname(bound.get(), where, &size);
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                    : reinterpret_cast<sockaddr_in&>(address).sin_port);
    return bound;
}

// The URL parser keeps an IPv6 literal's brackets: the log names the host so.
TEST(ConnectToServer, BracketedIpv6Host)
{
    struct Case {
        bool listening;
        const char* itemText;
        const char* logLine;
    };

    const Case cases[] = {
        { true, "connected", "Connected to '[::1]'..." },
        { false, "Connection failed", "Connection to '[::1]' failed: Connection refused!" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logLine);
        std::uint16_t port = 0;
        const UniqueFd server = loopback_socket(AF_INET6, c.listening, port);
        Settings settings;
        settings.flags = DEFAULT_FLAGS;
        test::RecordingFetch recording(settings);
        UrlParts parts;
        parts.schema = "http";
        parts.host = "[::1]";
        parts.port = port;
        const UniqueFd connection = connect_to_server(recording.context, parts);
        EXPECT_EQ(connection.valid(), c.listening);
        EXPECT_EQ(recording.state, c.listening ? ENTRY_PENDING : ENTRY_FAILED);
        EXPECT_EQ(recording.itemTexts, std::vector<std::string> { c.itemText });
        EXPECT_TRUE(contains(recording.lines, std::string("\n") + c.logLine + "\n"))
            << recording.lines;
    }
}

// A Stop that came before the connect, when the slot held nothing it could
// shut down, still ends it: no connection is made.
TEST(ConnectToServer, StopBeforeAnAbortableConnect)
{
    std::uint16_t port = 0;
    const UniqueFd server = loopback_socket(AF_INET, true, port);
    Settings settings;
    settings.flags = DEFAULT_FLAGS;
    test::RecordingFetch recording(settings);
    recording.context.abortableConnect = true;
    recording.context.stopRequested = true;
    UrlParts parts;
    parts.schema = "http";
    parts.host = "127.0.0.1";
    parts.port = port;
    EXPECT_FALSE(connect_to_server(recording.context, parts).valid());
    EXPECT_EQ(recording.state, ENTRY_FAILED);
    EXPECT_EQ(recording.itemTexts, std::vector<std::string> { "Connection failed" });
    const std::string line = std::string("\nConnection to '127.0.0.1' failed: ")
        + socket_error_text(ECONNABORTED) + "!\n";
    EXPECT_TRUE(contains(recording.lines, line)) << recording.lines;
    EXPECT_EQ(recording.context.connection.get(), -1);
    pollfd waiting { server.get(), POLLIN, 0 };
    EXPECT_EQ(poll(&waiting, 1, 0), 0) << "a connection came in";
}

TEST(ConnectToServer, Failures)
{
    struct Case {
        std::string url;
        const char* itemText;
        std::string logLine;
    };

    const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    const Case cases[] = {
        { "http://no-such-host.invalid/", "unknown host", "Unknown host 'no-such-host.invalid'!" },
        { "http://255.255.255.255/", "unknown host", "Unknown host '255.255.255.255'!" },
        { "http:///x", "unknown host", "Unknown host ''!" },
        { refused, "Connection failed", "Connection to '127.0.0.1' failed: Connection refused!" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        test::FetchFixture fixture;
        const auto got = fixture.fetch(c.url);
        EXPECT_EQ(got.connected, 0);
        EXPECT_EQ(got.state, ENTRY_FAILED);
        EXPECT_EQ(got.itemTexts, std::vector<std::string> { c.itemText });
        EXPECT_TRUE(contains(got.log, c.logLine + "\n")) << got.log;
    }
}

TEST(ConnectToServer, ThroughTheProxy)
{
    test::LoopbackServer proxy({ test::ScriptedReply { "HTTP/1.0 304 Not Modified\r\n\r\n" } });
    test::FetchFixture fixture;
    fixture.settings.flags |= OPT_PROXY;
    fixture.settings.proxyHost.set("127.0.0.1");
    fixture.settings.proxyPort = proxy.port();
    fixture.settings.proxyUser.set("Aladdin");
    fixture.settings.proxyPass.set("open sesame");
    const auto got = fixture.fetch("http://origin.invalid:8080/a/b.html?x=1#top");
    EXPECT_EQ(got.connected, 1);
    EXPECT_EQ(got.info.statusCode, 304);
    EXPECT_TRUE(contains(got.log, "Connected to '127.0.0.1'...\n")) << got.log;
    EXPECT_TRUE(contains(got.log, "* URI: http://origin.invalid:8080/a/b.html?x=1\n")) << got.log;
    ASSERT_TRUE(proxy.wait_for_requests(1, 5s));
    EXPECT_EQ(proxy.requests().at(0),
        "GET http://origin.invalid:8080/a/b.html?x=1 HTTP/1.0\r\n"
        "User-Agent: KTW-Tamrix/2.0 (OS/2)\r\n"
        "Connection: close\r\n"
        "Accept: image/gif, image/jpeg, */*\r\n"
        "Accept-Language: en\r\n"
        "Host: origin.invalid:8080\r\n"
        "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
        "\r\n");
}

TEST(ConnectToServer, ProxyOptionWithoutProxyHostGoesDirect)
{
    test::LoopbackServer origin({ test::ScriptedReply { "HTTP/1.0 304 Not Modified\r\n\r\n" } });
    test::FetchFixture fixture;
    fixture.settings.flags |= OPT_PROXY;
    fixture.settings.proxyUser.set("u");
    fixture.settings.proxyPass.set("p");
    const auto got = fixture.fetch(origin.url("/x"));
    EXPECT_EQ(got.info.statusCode, 304);
    ASSERT_TRUE(origin.wait_for_requests(1, 5s));
    EXPECT_EQ(origin.requests().at(0).rfind("GET /x HTTP/1.0\r\n", 0), 0u);
    EXPECT_FALSE(contains(origin.requests().at(0), "Proxy-Authorization"));
}

} // namespace
} // namespace tamrix
