// A real client through the proxy to a real web server.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

#include "proxy_fixture.h"
#include "support/nginx_server.h"

namespace tamrix {
namespace {

struct CurlResult {
    std::string output;
    int exitCode = -1;
};

// curl with a clean environment, so only -x names a proxy.
CurlResult curl(std::uint16_t proxyPort, const std::string& arguments)
{
    const std::string command = "env -i PATH=/usr/bin:/bin curl -s --max-time 10 -x 127.0.0.1:"
        + std::to_string(proxyPort) + " " + arguments;
    CurlResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return result;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, got);
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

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

    const CurlResult get = curl(proxy.port(), nginx.url("/page.html"));
    EXPECT_EQ(get.exitCode, 0);
    EXPECT_EQ(get.output, page);

    const CurlResult head = curl(proxy.port(), "-I " + nginx.url("/page.html"));
    EXPECT_EQ(head.exitCode, 0);
    EXPECT_TRUE(head.output.starts_with("HTTP/1.1 200 OK\r\n")) << head.output;
    EXPECT_NE(head.output.find("Content-Length: " + std::to_string(page.size()) + "\r\n"),
        std::string::npos)
        << head.output;
    EXPECT_EQ(head.output.find("served by nginx"), std::string::npos);

    const CurlResult post = curl(proxy.port(),
        "-o /dev/null -w '%{http_code}' --data-binary 'a=1&b=2' " + nginx.url("/page.html"));
    EXPECT_EQ(post.exitCode, 0);
    EXPECT_EQ(post.output, "405");

    const CurlResult missing
        = curl(proxy.port(), "-o /dev/null -w '%{http_code}' " + nginx.url("/missing.html"));
    EXPECT_EQ(missing.exitCode, 0);
    EXPECT_EQ(missing.output, "404");

    const CurlResult blocked
        = curl(proxy.port(), "-w '|%{http_code}' " + nginx.url("/blocked.html"));
    EXPECT_EQ(blocked.exitCode, 0);
    EXPECT_TRUE(blocked.output.starts_with("<html><head><title>403 URL filtered</title></head>"))
        << blocked.output;
    EXPECT_TRUE(blocked.output.ends_with("</body></html>|403")) << blocked.output;
}

} // namespace
} // namespace tamrix
