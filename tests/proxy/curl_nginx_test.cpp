// A real client through the proxy to a real web server.
#include <gtest/gtest.h>
#include <string>

#include "proxy_fixture.h"
#include "support/curl_client.h"
#include "support/nginx_server.h"
#include "support/test_certificates.h"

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

// HTTPS through the proxy: curl sends CONNECT and speaks TLS with nginx
// inside the tunnel, directly and through a second proxy as the upstream one.
TEST(ProxyWithCurl, HttpsThroughTheTunnel)
{
    const std::string page = "<html><body>served over TLS</body></html>\n";
    test::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok());
    test::TempDir site;
    site.write("page.html", page);
    test::NginxServer nginx(site.path(), {}, certificates.server("good"));
    ASSERT_TRUE(nginx.running()) << nginx.error() << nginx.error_log();
    const std::string ports = std::to_string(nginx.port());

    test::ProxyFixture upstream;
    upstream.settings.tunnelPorts.set(ports);
    upstream.start();
    test::ProxyFixture direct;
    direct.settings.tunnelPorts.set(ports);
    direct.start();
    test::ProxyFixture chained;
    chained.settings.tunnelPorts.set(ports);
    chained.settings.flags |= OPT_PROXY;
    chained.settings.proxyHost.set("127.0.0.1");
    chained.settings.proxyPort = upstream.port();
    chained.start();

    const std::string trust = "--cacert " + certificates.ca_file() + " ";
    const std::string url = nginx.url("/page.html");
    ASSERT_TRUE(url.starts_with("https://127.0.0.1:")) << url;

    struct Case {
        const char* what;
        std::uint16_t proxyPort;
        std::string arguments;
    };

    const Case cases[] = {
        { "direct", direct.port(), trust + url },
        { "direct, -p", direct.port(), "-p " + trust + url },
        { "through an upstream proxy", chained.port(), trust + url },
        { "through an upstream proxy, -p", chained.port(), "-p " + trust + url },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CurlResult got = curl_through_proxy(c.proxyPort, c.arguments);
        EXPECT_EQ(got.exitCode, 0);
        EXPECT_EQ(got.output, page);
    }
    EXPECT_NE(nginx.access_log().find("GET /page.html HTTP/1.1 200"), std::string::npos)
        << nginx.access_log();

    // A port outside the list: curl sees the refusal of the CONNECT.
    direct.settings.tunnelPorts.reset();
    const CurlResult refused
        = curl_through_proxy(direct.port(), "-w '%{http_connect}' " + trust + url);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_EQ(refused.output, "504");
}

} // namespace
} // namespace tamrix
