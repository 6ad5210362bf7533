// A real client through the proxy to a real web server.
#include <gtest/gtest.h>
#include <string>

#include "proxy_fixture.h"
#include "support/curl_client.h"
#include "support/nginx_server.h"

namespace tamrix {
namespace {

using test::curl_through_proxy;
using test::CurlResult;

TEST(ProxyWithCurl, AgainstNginx)
{
    const std::string page = "<html><body>served by nginx</body></html>\n";
    test::ProxyFixture proxy;
    proxy.settings.filters = { { FILTER_SUBSTRING, "/blocked" } };
    proxy.start();
    test::TempDir site;
    site.write("page.html", page);
    site.write("blocked.html", "must not arrive");
    // Declared after the proxy: stopped first, ending connections it keeps alive.
    test::NginxServer nginx(site.path());
    ASSERT_TRUE(nginx.running()) << nginx.error() << nginx.error_log();

    const CurlResult get = curl_through_proxy(proxy.port(), nginx.url("/page.html"));
    EXPECT_EQ(get.exitCode, 0);
    EXPECT_EQ(get.output, page);

    const CurlResult head = curl_through_proxy(proxy.port(), "-I " + nginx.url("/page.html"));
    EXPECT_EQ(head.exitCode, 0);
    EXPECT_TRUE(head.output.starts_with("HTTP/1.1 200 OK\r\n")) << head.output;
    EXPECT_NE(head.output.find("Content-Length: " + std::to_string(page.size()) + "\r\n"),
        std::string::npos)
        << head.output;
    EXPECT_EQ(head.output.find("served by nginx"), std::string::npos);

    const CurlResult post = curl_through_proxy(proxy.port(),
        "-o /dev/null -w '%{http_code}' --data-binary 'a=1&b=2' " + nginx.url("/page.html"));
    EXPECT_EQ(post.exitCode, 0);
    EXPECT_EQ(post.output, "405");

    const CurlResult missing = curl_through_proxy(
        proxy.port(), "-o /dev/null -w '%{http_code}' " + nginx.url("/missing.html"));
    EXPECT_EQ(missing.exitCode, 0);
    EXPECT_EQ(missing.output, "404");

    const CurlResult blocked
        = curl_through_proxy(proxy.port(), "-w '|%{http_code}' " + nginx.url("/blocked.html"));
    EXPECT_EQ(blocked.exitCode, 0);
    EXPECT_TRUE(blocked.output.starts_with("<html><head><title>403 URL filtered</title></head>"))
        << blocked.output;
    EXPECT_TRUE(blocked.output.ends_with("</body></html>|403")) << blocked.output;
}

} // namespace
} // namespace tamrix
