#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

#include "fetch_fixture.h"
#include "http/connection.h"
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
