// Which way a request line goes: the 403 page, the stored copy or the
// origin. Only lines that begin exactly with "GET " or "HEAD " are filtered
// or served locally.
#include <gtest/gtest.h>
#include <string>

#include "proxy/canned_replies.h"
#include "proxy/connection.h"
#include "proxy_fixture.h"
#include "support/loopback_server.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;

enum class Way { FILTERED, STORED_GET, STORED_HEAD, FORWARDED };

const std::string STORED_REPLY_HEAD
    = "HTTP/1.0 200 Local file served\r\nServer: Tamrix/2.0\r\nContent-Length: 6\r\n\r\n";
const std::string ORIGIN_REPLY = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nfrom origin";

TEST(ProxyDispatch, FilterThenStoredCopyThenOrigin)
{
    struct Case {
        std::string method; // the request line is method + target + " HTTP/1.0"
        std::string path;
        Way way;
    };

    // "both" is filtered and stored, "stored" only stored, "other" neither.
    const Case cases[] = {
        { "GET ", "/both", Way::FILTERED },
        { "HEAD ", "/both", Way::FILTERED },
        { "GET ", "/stored", Way::STORED_GET },
        { "HEAD ", "/stored", Way::STORED_HEAD },
        { "GET ", "/other", Way::FORWARDED },
        { "HEAD ", "/other", Way::FORWARDED },
        { "POST ", "/both", Way::FORWARDED },
        { "get ", "/both", Way::FORWARDED },
        { "head ", "/stored", Way::FORWARDED },
        { "GETX ", "/both", Way::FORWARDED },
        { "OPTIONS ", "/stored", Way::FORWARDED },
    };
    test::ProxyFixture proxy;
    proxy.settings.filters = { { FILTER_SUFFIX, "both" } };
    proxy.store("127.0.0.1/both", "stored");
    proxy.store("127.0.0.1/stored", "stored");
    proxy.start();
    const std::string filtered = test::bytes_written(send_filtered_page);

    for (const Case& c : cases) {
        test::LoopbackServer origin({ test::ScriptedReply { ORIGIN_REPLY } });
        const std::string line = c.method + origin.url(c.path) + " HTTP/1.0";
        SCOPED_TRACE(line);
        const std::string reply = proxy.ask(line + "\r\nUser-Agent: test\r\n\r\n");
        switch (c.way) {
        case Way::FILTERED:
            EXPECT_EQ(reply, filtered);
            break;
        case Way::STORED_GET:
            EXPECT_EQ(reply, STORED_REPLY_HEAD + "stored");
            break;
        case Way::STORED_HEAD:
            EXPECT_EQ(reply, STORED_REPLY_HEAD);
            break;
        case Way::FORWARDED:
            EXPECT_EQ(reply, ORIGIN_REPLY);
            ASSERT_EQ(origin.requests().size(), 1U);
            EXPECT_EQ(
                origin.requests()[0], c.method + c.path + " HTTP/1.0\r\nUser-Agent: test\r\n\r\n");
            break;
        }
        if (c.way != Way::FORWARDED) {
            EXPECT_EQ(origin.connections(), 0U);
        }
    }
}

TEST(ProxyDispatch, ClientThatSendsNothingGetsNothing)
{
    test::ProxyFixture proxy;
    proxy.start();
    {
        const UniqueFd silent = test::connect_loopback(proxy.port());
        // Accepted and handed to its thread before the close.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (proxy_connections_open() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(proxy_connections_open(), 1U);
    }
    EXPECT_TRUE(test::wait_until_open_at_most());
    EXPECT_EQ(proxy.ask("", test::Sending::THEN_SHUT_WRITE), "");
    EXPECT_TRUE(test::wait_until_open_at_most());
}

TEST(ProxyDispatch, LineWithoutLineEndAtTheClientsClose)
{
    test::ProxyFixture proxy;
    proxy.store("h.invalid/page.html", "stored");
    proxy.start();
    EXPECT_EQ(proxy.ask("GET http://h.invalid/page.html HTTP/1.0", test::Sending::THEN_SHUT_WRITE),
        STORED_REPLY_HEAD + "stored");
}

} // namespace
} // namespace tamrix
