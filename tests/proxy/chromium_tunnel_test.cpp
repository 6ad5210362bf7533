// A real browser opens an HTTPS page through the proxy's CONNECT tunnel.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "headless_chromium.h"
#include "proxy_fixture.h"
#include "support/nginx_server.h"
#include "support/test_certificates.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;

TEST(ProxyWithChromium, HttpsPageThroughTheTunnel)
{
    if (access(test::CHROMIUM_PROGRAM, X_OK) != 0)
        GTEST_SKIP() << test::CHROMIUM_PROGRAM << " is not installed";
    const std::string page = "<html><head><title>t</title></head><body><p id=\"mark\">"
                             "reached through the tunnel</p></body></html>\n";
    test::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok());
    test::TempDir site;
    site.write("page.html", page);
    test::NginxServer nginx(site.path(), {}, certificates.server("good"));
    ASSERT_TRUE(nginx.running()) << nginx.error() << nginx.error_log();
    const std::string spki = test::certificate_spki_hash(certificates.server("good").certificate);
    ASSERT_FALSE(spki.empty()) << "openssl cannot hash the server's public key";

    test::ProxyFixture proxy;
    proxy.start();
    const auto browse = [&](const char* run) {
        test::TempDir home;
        return test::run_headless_chromium(
            {
                "--proxy-server=127.0.0.1:" + std::to_string(proxy.port()),
                // Loopback bypasses every proxy unless this takes it out of the list.
                "--proxy-bypass-list=<-loopback>",
                "--ignore-certificate-errors-spki-list=" + spki,
                "--dump-dom",
                nginx.url(std::string("/page.html?") + run),
            },
            home.path(), test::BROWSER_LIMIT);
    };

    // First with nginx's port outside the tunnel port list: the proxy's
    // refusal shows that the browser goes through it.
    const test::BrowserRun refused = browse("refused");
    if (!refused.started || refused.timedOut || refused.exitCode != 0)
        GTEST_SKIP() << "chromium cannot run here (exit " << refused.exitCode
                     << (refused.timedOut ? ", timed out" : "") << "): "
                     << refused.errors.substr(
                            refused.errors.size() > 2000 ? refused.errors.size() - 2000 : 0);
    EXPECT_EQ(refused.output.find("reached through the tunnel"), std::string::npos)
        << refused.output;
    EXPECT_NE(refused.errors.find("ERR_TUNNEL_CONNECTION_FAILED"), std::string::npos)
        << refused.errors;
    EXPECT_EQ(nginx.access_log().find("refused"), std::string::npos) << nginx.access_log();

    proxy.settings.tunnelPorts.set(std::to_string(nginx.port()));
    const test::BrowserRun allowed = browse("allowed");
    EXPECT_FALSE(allowed.timedOut);
    EXPECT_NE(allowed.output.find("reached through the tunnel"), std::string::npos)
        << allowed.output << allowed.errors;
    EXPECT_NE(nginx.access_log().find("GET /page.html?allowed HTTP/1.1 200"), std::string::npos)
        << nginx.access_log();
}

} // namespace
} // namespace tamrix
