// A run's https and the local proxy together: a site mirrored over https is
// browsed offline as http://host/... (the proxy serves the run's copy for the
// same host and path), and one tamrix's run reaches an https site through
// another tamrix's proxy as its upstream proxy.
#include <chrono>
#include <gtest/gtest.h>
#include <string>

#include "proxy_fixture.h"
#include "retrieval/run.h"
#include "support/nginx_server.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;

TEST(StoredHttpsCopy, IsServedToAPlainHttpRequest)
{
    const test::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok());
    const test::TrustedCaFile trust(certificates.ca_file());
    test::TempDir site;
    site.write("page.html", "<p>mirrored over TLS</p>");
    test::ProxyFixture proxy;
    {
        test::NginxServer secure(site.path(), {}, certificates.server("good"));
        ASSERT_TRUE(secure.running()) << secure.error();
        Settings settings;
        settings.flags = DEFAULT_FLAGS;
        settings.dataPath.set(proxy.data_path());
        test::RecordingWindow window;
        auto job = start_run(settings, secure.url("/page.html"), window);
        ASSERT_NE(job, nullptr);
        ASSERT_TRUE(window.wait_for_end(60s));
        free_run(job);
    }
    // The server is gone: only the stored copy can answer.
    proxy.start();
    const std::string reply = proxy.ask("GET http://127.0.0.1/page.html HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.0 200 Local file served\r\n")) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\n<p>mirrored over TLS</p>")) << reply;
    EXPECT_NE(reply.find("Content-Type: text/html\r\n"), std::string::npos) << reply;
}

TEST(RunThroughTheProxy, TunnelsToAnHttpsSite)
{
    const test::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok());
    const test::TrustedCaFile trust(certificates.ca_file());
    test::TempDir site;
    site.write("index.html", "<a href=\"next.html\">next</a>");
    site.write("next.html", "second page");
    test::NginxServer secure(site.path(), {}, certificates.server("good"));
    ASSERT_TRUE(secure.running()) << secure.error();
    test::ProxyFixture upstream;
    upstream.settings.tunnelPorts.set(std::to_string(secure.port()));
    upstream.start();

    test::TempDir data;
    Settings settings;
    settings.flags = DEFAULT_FLAGS | OPT_PROXY;
    settings.proxyHost.set("127.0.0.1");
    settings.proxyPort = upstream.port();
    settings.dataPath.set(data.path().string());
    test::RecordingWindow window;
    auto job = start_run(settings, secure.url("/index.html"), window);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(window.wait_for_end(60s));
    free_run(job);
    EXPECT_EQ(test::read_file(data.path() / "127.0.0.1" / "next.html"), "second page");
    const std::string log = secure.access_log();
    EXPECT_NE(log.find("GET /index.html HTTP/1.0 200 .\n"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /next.html HTTP/1.0 200 r\n"), std::string::npos)
        << "the second connection resumes through the tunnel too\n"
        << log;
}

} // namespace
} // namespace tamrix
