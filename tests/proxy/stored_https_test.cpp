// A site mirrored over https is browsed offline as http://host/...: the
// proxy serves the run's copy for the same host and path.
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

} // namespace
} // namespace tamrix
