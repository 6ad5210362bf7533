// The proxy's own pages, byte for byte: the 403 page of a filtered URL and
// the 504 page with each reason, sent alone and reached through the proxy.
#include <gtest/gtest.h>
#include <string>

#include "proxy/canned_replies.h"
#include "proxy_fixture.h"

namespace tamrix {
namespace {

const std::string FILTERED_HEAD
    = "HTTP/1.0 403 URL filtered\r\nServer: Tamrix/2.0\r\nContent-Type: text/html\r\n\r\n"
      "<html><head><title>403 URL filtered</title></head>\r\n<body bgcolor=white>\r\n"
      "<h1>403 URL filtered</h1>\r\nThe requested URL was filtered by the current "
      "<b>Tamrix</b>\r\nfilter settings.\r\n<hr><small>";
const std::string PAGE_END = "</small>\r\n</body></html>";

// The footer of the 403 page; the 504 page must carry the same one.
std::string footer()
{
    const std::string page = test::bytes_written(send_filtered_page);
    if (page.size() < FILTERED_HEAD.size() + PAGE_END.size())
        return {};
    return page.substr(FILTERED_HEAD.size(), page.size() - FILTERED_HEAD.size() - PAGE_END.size());
}

std::string failure_page(std::string_view reason)
{
    return std::string(FAILURE_PAGE_HEAD) + std::string(reason) + "</b>\r\n<hr><small>" + footer()
        + PAGE_END;
}

TEST(ProxyCannedReplies, FilteredPage)
{
    const std::string page = test::bytes_written(send_filtered_page);
    const std::string foot = footer();
    EXPECT_EQ(page, FILTERED_HEAD + foot + PAGE_END);
    EXPECT_NE(foot.find("Tamrix 2.0"), std::string::npos) << foot;
    EXPECT_EQ(foot.find_first_of("<>\r\n"), std::string::npos) << foot;
}

TEST(ProxyCannedReplies, FailurePageForEachReason)
{
    EXPECT_TRUE(FAILURE_PAGE_HEAD.starts_with("HTTP/1.0 504 Unable to process URL\r\n"));
    EXPECT_TRUE(FAILURE_PAGE_HEAD.ends_with("Reason: "));
    const std::pair<int, std::string> reasons[] = {
        { PROXY_CONNECT_FAILED, "Connection failed" },
        { PROXY_HOST_NOT_FOUND, "Host unknown" },
        { PROXY_NO_SOCKET, "Unable to create socket" },
        { PROXY_NOT_HTTP, "No HTTP URL" },
        { PROXY_READ_LOCAL, "Error reading local copy" },
        { PROXY_OPEN_LOCAL, "Error opening local copy" },
        { PROXY_INTERNAL, "Internal error, e.g. not enough memory" },
        { PROXY_LOOP, "Request loops back to this proxy" },
        { PROXY_TUNNEL_PORT, "Port not allowed for tunnels" },
        // Outside the table: the internal error's text.
        { -1, "Internal error, e.g. not enough memory" },
        { 9, "Internal error, e.g. not enough memory" },
    };
    for (const auto& [reason, text] : reasons) {
        SCOPED_TRACE(reason);
        EXPECT_EQ(failure_reason_text(reason), text);
        EXPECT_EQ(test::bytes_written(
                      [reason = reason](int socket) { send_failure_page(socket, reason); }),
            failure_page(text));
    }
}

TEST(ProxyCannedReplies, FailurePagesThroughTheProxy)
{
    const std::uint16_t closed = test::unused_port();

    struct Case {
        std::string line;
        std::string reason;
    };

    const Case cases[] = {
        { "GET ftp://h.invalid/x HTTP/1.0", "No HTTP URL" },
        { "CONNECT h.invalid HTTP/1.0", "No HTTP URL" },
        { "CONNECT h.invalid:443 HTTP/1.0", "Host unknown" },
        { "CONNECT h.invalid:25 HTTP/1.0", "Port not allowed for tunnels" },
        { "GET /etc/passwd HTTP/1.0", "No HTTP URL" },
        { "GET HTTP://h.invalid/x HTTP/1.0", "No HTTP URL" },
        { "", "No HTTP URL" },
        { "GET http://no-such-host.invalid/x HTTP/1.0", "Host unknown" },
        // Without a path the host runs on to the end of the line.
        { "GET http://localhost HTTP/1.0", "Host unknown" },
        { "GET http://127.0.0.1:" + std::to_string(closed) + "/x HTTP/1.0", "Connection failed" },
    };
    test::ProxyFixture proxy;
    proxy.start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(proxy.ask(c.line + "\r\nAccept: */*\r\n\r\n"), failure_page(c.reason));
    }
}

TEST(ProxyCannedReplies, FailurePagesForTheUpstreamProxy)
{
    const std::pair<std::string, std::string> upstreams[] = {
        { "upstream.invalid", "Host unknown" },
        { "127.0.0.1", "Connection failed" },
    };
    for (const auto& [host, reason] : upstreams) {
        SCOPED_TRACE(host);
        test::ProxyFixture proxy;
        proxy.settings.flags |= OPT_PROXY;
        proxy.settings.proxyHost.set(host);
        proxy.settings.proxyPort = test::unused_port();
        proxy.start();
        EXPECT_EQ(proxy.ask("GET http://origin.invalid/x HTTP/1.0\r\n\r\n"), failure_page(reason));
    }
}

} // namespace
} // namespace tamrix
