// A real browser on a site mirrored over HTTPS, with the origin server gone:
// the proxy ends the browser's TLS itself, with a certificate from its own
// authority that the browser trusts as a user would set it up, and the page
// looks exactly as it did online.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>

#include "chromium_screenshot.h"
#include "headless_chromium.h"
#include "nss_trust.h"
#include "openssl_tool.h"
#include "proxy/interception.h"
#include "proxy_fixture.h"
#include "settings/settings.h"
#include "site_mirror.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;

// The start page links one page further.
constexpr std::uint32_t RUN_DEPTH = 2;
constexpr std::uint32_t RUN_FLAGS = DEFAULT_FLAGS | OPT_MAX_DEPTH | OPT_PAGE_PARTS;

// A type set at server level replaces nginx's whole table.
constexpr const char* NGINX_TYPES = "types {\n"
                                    "    text/html html;\n"
                                    "    text/css css;\n"
                                    "    image/svg+xml svg;\n"
                                    "}\n";

constexpr std::string_view ORIGIN = "ORIGIN";
constexpr std::string_view SECOND_PAGE_MARK = "Reached by its link";

struct SiteFile {
    const char* path;
    const char* text; // ORIGIN stands for https://127.0.0.1:<port>
};

// Every reference is an absolute https URL, so the browser asks for each
// through a CONNECT of its own to the origin's host and port.
constexpr SiteFile SITE[] = {
    { "index.html",
        "<!DOCTYPE html>\n"
        "<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Stored over TLS</title>\n"
        "<link rel=\"stylesheet\" href=\"ORIGIN/css/look.css\">\n"
        "</head>\n<body>\n"
        "<h1>Stored over TLS</h1>\n"
        "<p class=\"lead\">Each reference on this page is an absolute https URL.</p>\n"
        "<img src=\"ORIGIN/img/square.svg\" width=\"120\" height=\"120\" alt=\"square\">\n"
        "<p><a href=\"ORIGIN/second.html\">The second page</a></p>\n"
        "</body>\n</html>\n" },
    { "second.html",
        "<!DOCTYPE html>\n"
        "<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Second</title>\n"
        "<link rel=\"stylesheet\" href=\"ORIGIN/css/look.css\">\n"
        "</head>\n<body>\n"
        "<h1>Reached by its link</h1>\n"
        "<p><a href=\"ORIGIN/\">Back</a></p>\n"
        "</body>\n</html>\n" },
    { "css/look.css",
        "body {\n"
        "    background: #103050 url(ORIGIN/img/tile.svg) repeat;\n"
        "    color: #ffffff;\n"
        "    margin: 24px;\n"
        "    font: bold 24px sans-serif;\n"
        "}\n"
        "h1 { color: #ffd400; font-size: 48px; margin: 0 0 16px 0; }\n"
        "p.lead { background: #e00070; padding: 12px; }\n"
        "a { color: #00ff90; }\n" },
    { "img/tile.svg",
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\" "
        "viewBox=\"0 0 40 40\">\n"
        "<rect width=\"40\" height=\"40\" fill=\"#103050\"/>\n"
        "<rect width=\"20\" height=\"20\" fill=\"#204a78\"/>\n"
        "<rect x=\"20\" y=\"20\" width=\"20\" height=\"20\" fill=\"#204a78\"/>\n"
        "</svg>\n" },
    { "img/square.svg",
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"120\" "
        "viewBox=\"0 0 120 120\">\n"
        "<rect width=\"120\" height=\"120\" fill=\"#ff6000\"/>\n"
        "<circle cx=\"60\" cy=\"60\" r=\"40\" fill=\"#ffffff\"/>\n"
        "<rect x=\"45\" y=\"45\" width=\"30\" height=\"30\" fill=\"#0040ff\"/>\n"
        "</svg>\n" },
};

// The site's files below root, with origin put in for ORIGIN.
void write_site(const test::TempDir& root, const std::string& origin)
{
    for (const SiteFile& file : SITE) {
        std::string text = file.text;
        for (std::size_t at = text.find(ORIGIN); at != std::string::npos;
             at = text.find(ORIGIN, at + origin.size()))
            text.replace(at, ORIGIN.size(), origin);
        std::filesystem::create_directories(
            std::filesystem::path(root.file(file.path)).parent_path());
        root.write(file.path, text);
    }
}

// What the browser said of a failed load: its "Page load failed" line (with
// the net error) when there is one, else the end of its standard error.
std::string load_failure(const test::BrowserRun& run)
{
    const std::size_t at = run.errors.find("Page load failed");
    if (at != std::string::npos)
        return run.errors.substr(at, run.errors.find('\n', at) - at);
    return run.errors.substr(run.errors.size() > 2000 ? run.errors.size() - 2000 : 0);
}

TEST(StoredHttpsSiteInChromium, LooksAsItDidOnlineThroughTheInterceptingProxy)
{
    if (access(test::CHROMIUM_PROGRAM, X_OK) != 0)
        GTEST_SKIP() << test::CHROMIUM_PROGRAM << " is not installed";
    const test::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok());
    // The run checks the origin's certificate against the test CA.
    const test::TrustedCaFile trust(certificates.ca_file());
    test::TempDir site;
    auto origin = std::make_unique<test::NginxServer>(
        site.path(), NGINX_TYPES, certificates.server("good"));
    ASSERT_TRUE(origin->running()) << origin->error() << origin->error_log();
    const std::uint16_t originPort = origin->port();
    write_site(site, origin->url(""));
    const std::string startUrl = origin->url("/");
    const std::string secondUrl = origin->url("/second.html");

    // Online, the browser trusts the test CA that signed nginx's certificate.
    test::TempDir work;
    const std::filesystem::path onlineHome = work.path() / "home-online";
    ASSERT_EQ(test::trust_authority(onlineHome, certificates.ca_file(), "Test CA"), "");
    const std::filesystem::path online = work.path() / "online.png";
    const test::Screenshot original
        = test::take_screenshot(startUrl, online, std::nullopt, onlineHome, test::BROWSER_LIMIT);
    const test::BrowserRun& run = original.run;
    if (!run.started || run.timedOut || run.exitCode != 0)
        GTEST_SKIP() << "chromium cannot run here (exit " << run.exitCode
                     << (run.timedOut ? ", timed out" : "") << "): " << load_failure(run);
    ASSERT_TRUE(original.taken) << "no picture of the original page: " << load_failure(run);
    // The browser accepted nginx's certificate and fetched the parts: the
    // picture is of the page, not of a certificate error that the stored
    // copy might match.
    const std::string served = origin->access_log();
    for (const char* part : { "/css/look.css", "/img/tile.svg", "/img/square.svg" })
        ASSERT_NE(served.find(std::string("GET ") + part + " HTTP/1.1 200"), std::string::npos)
            << part << " was not served to the browser:\n"
            << served;

    // Made before the proxy, so that it outlives the proxy's threads.
    const test::AuthorityFolder authority;
    std::string error;
    const std::unique_ptr<Interception> interception = Interception::make(authority.files, error);
    ASSERT_TRUE(interception) << error;
    test::ProxyFixture proxy;
    ASSERT_NO_FATAL_FAILURE(test::mirror_site(startUrl, proxy.data_path(), work.file("run.log"),
        RUN_FLAGS, RUN_DEPTH, test::MIRROR_RUN_LIMIT));
    const std::set<std::string> stored = test::files_below(proxy.data_path() + "/127.0.0.1");
    for (const SiteFile& file : SITE)
        EXPECT_TRUE(stored.count(file.path)) << file.path << " is not stored; run log:\n"
                                             << test::read_file(work.file("run.log"));

    // From here on only the proxy can answer for the origin's host and port.
    origin.reset();
    proxy.settings.tunnelPorts.set(std::to_string(originPort));
    proxy.settings.interceptHttps = true;
    proxy.interception = interception.get();
    proxy.start();

    // Offline, the browser trusts the proxy's authority and nothing else of
    // the test's: no switch that lets a certificate error pass.
    const std::filesystem::path offlineHome = work.path() / "home-offline";
    ASSERT_EQ(
        test::trust_authority(offlineHome, authority.files.certificate, "Tamrix local proxy"), "");
    const std::filesystem::path offline = work.path() / "offline.png";
    const test::Screenshot copy
        = test::take_screenshot(startUrl, offline, proxy.port(), offlineHome, test::BROWSER_LIMIT);
    ASSERT_TRUE(copy.taken) << "no picture through the proxy (exit " << copy.run.exitCode
                            << "): " << load_failure(copy.run);
    const test::PictureDifference difference
        = test::compare_pictures(online, offline, std::nullopt);
    EXPECT_TRUE(difference.same())
        << "the stored copy does not look like the original: " << test::describe(difference)
        << "; pictures kept in " << test::keep_pictures("https-intercepted", online, offline);

    // The absolute link leads on inside the stored copy.
    const test::BrowserRun followed = test::run_headless_chromium(
        {
            "--proxy-server=127.0.0.1:" + std::to_string(proxy.port()),
            // Loopback bypasses every proxy unless this takes it out of the list.
            "--proxy-bypass-list=<-loopback>",
            "--disable-background-networking",
            "--disable-component-update",
            "--dump-dom",
            secondUrl,
        },
        offlineHome, test::BROWSER_LIMIT);
    EXPECT_FALSE(followed.timedOut);
    EXPECT_NE(followed.output.find(SECOND_PAGE_MARK), std::string::npos)
        << followed.output << load_failure(followed);
}

} // namespace
} // namespace tamrix
