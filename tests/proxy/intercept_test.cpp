// CONNECTs to stored hosts answered by the proxy itself: curl trusts only the
// proxy's authority and meets stored copies, the origin through checked TLS,
// the filter list and the failure pages inside the session; other hosts and
// a proxy with the switch off still get the blind tunnel.
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/ssl.h>
#include <string>
#include <sys/socket.h>
#include <thread>

#include "http/socket_bio.h"
#include "one_connection.h"
#include "openssl_tool.h"
#include "proxy/interception.h"
#include "proxy_fixture.h"
#include "support/curl_client.h"
#include "support/nginx_server.h"
#include "support/test_certificates.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::curl_through_proxy;
using test::CurlResult;

constexpr std::string_view PAGE = "<html><body>the stored page</body></html>\n";
constexpr std::string_view ORIGIN_PAGE = "<html><body>the origin's page</body></html>\n";

// Bytes of every value, and more than one TLS record and line buffer.
std::string binary_bytes()
{
    std::string bytes;
    for (int i = 0; i < 100'000; ++i)
        bytes.push_back(static_cast<char>((i * 7919) % 256));
    return bytes;
}

// A proxy that intercepts, an origin behind it with a trusted certificate, and
// the proxy's authority that curl is told to trust.
struct Intercepting {
    test::TestCertificates certificates;
    test::TrustedCaFile trust { certificates.ca_file() };
    test::AuthorityFolder authorityFolder;
    std::unique_ptr<Interception> interception;
    test::TempDir site;
    test::ProxyFixture proxy;
    std::unique_ptr<test::NginxServer> origin;

    explicit Intercepting(std::string_view serverCertificate = "good")
    {
        std::string error;
        interception = Interception::make(authorityFolder.files, error);
        EXPECT_TRUE(interception) << error;
        site.write("page.html", ORIGIN_PAGE);
        site.write("fresh.html", ORIGIN_PAGE);
        origin = std::make_unique<test::NginxServer>(
            site.path(), std::string(), certificates.server(serverCertificate));
        EXPECT_TRUE(origin->running()) << origin->error() << origin->error_log();
        proxy.settings.tunnelPorts.set(std::to_string(origin->port()));
        proxy.settings.interceptHttps = true;
        proxy.interception = interception.get();
    }

    std::string url(std::string_view path) const { return origin->url(path); }

    // curl through the proxy, trusting only the proxy's authority.
    CurlResult curl(const std::string& arguments) const
    {
        return curl_through_proxy(
            proxy.port(), "--cacert " + authorityFolder.files.certificate + " " + arguments);
    }
};

TEST(ProxyInterception, StoredCopiesOnOneKeptConnection)
{
    Intercepting setup;
    const std::string binary = binary_bytes();
    setup.proxy.store("127.0.0.1/page.html", PAGE);
    setup.proxy.store("127.0.0.1/data.bin", binary);
    setup.proxy.start();

    test::TempDir out;
    const CurlResult both = setup.curl("-w '%{http_code} %{num_connects}\\n' -o " + out.file("page")
        + " " + setup.url("/page.html") + " -o " + out.file("data") + " " + setup.url("/data.bin"));
    EXPECT_EQ(both.exitCode, 0) << both.output;
    // The second URL went over the connection the first one opened.
    EXPECT_EQ(both.output, "200 1\n200 0\n");
    EXPECT_EQ(test::read_file(out.file("page")), PAGE);
    EXPECT_EQ(test::read_file(out.file("data")), binary);

    const CurlResult head = setup.curl("--suppress-connect-headers -I " + setup.url("/page.html"));
    EXPECT_EQ(head.exitCode, 0) << head.output;
    EXPECT_TRUE(head.output.starts_with("HTTP/1.1 200 Local file served\r\n")) << head.output;
    EXPECT_NE(head.output.find("Content-Length: " + std::to_string(PAGE.size()) + "\r\n"),
        std::string::npos)
        << head.output;
    EXPECT_NE(head.output.find("Connection: keep-alive\r\n"), std::string::npos) << head.output;

    // A client that asks for no kept connection gets none.
    const CurlResult once = setup.curl(
        "--suppress-connect-headers --http1.0 -D - -o /dev/null " + setup.url("/page.html"));
    EXPECT_EQ(once.exitCode, 0) << once.output;
    EXPECT_NE(once.output.find("Connection: close\r\n"), std::string::npos) << once.output;
}

TEST(ProxyInterception, WhatIsNotStoredComesFromTheOriginOrThe504Page)
{
    Intercepting setup;
    setup.proxy.store("127.0.0.1/page.html", PAGE);
    setup.proxy.start();
    const std::string fresh = setup.url("/fresh.html");
    const std::string stored = setup.url("/page.html");

    const CurlResult fetched = setup.curl("-w '|%{num_connects}' " + fresh + " " + fresh);
    EXPECT_EQ(fetched.exitCode, 0) << fetched.output;
    // The origin's answer has a length: the connection is kept for the next.
    EXPECT_EQ(fetched.output, std::string(ORIGIN_PAGE) + "|1" + std::string(ORIGIN_PAGE) + "|0");

    // A body that waits for "100 Continue" is asked for (curl would wait 30 s).
    const CurlResult posted = setup.curl("-o /dev/null -w '%{http_code}' --expect100-timeout 30 "
                                         "-H 'Expect: 100-continue' --data-binary 'a=1&b=2' "
        + fresh);
    EXPECT_EQ(posted.exitCode, 0) << posted.output;
    EXPECT_EQ(posted.output, "405");

    const CurlResult missing
        = setup.curl("-o /dev/null -w '%{http_code}' " + setup.url("/missing.html"));
    EXPECT_EQ(missing.output, "404");

    setup.origin.reset();
    const CurlResult down = setup.curl("-w '|%{http_code}' " + fresh);
    EXPECT_EQ(down.exitCode, 0) << down.output;
    EXPECT_TRUE(down.output.starts_with("<html><head><title>504 Unable to process URL</title>"))
        << down.output;
    EXPECT_NE(down.output.find("<b>Reason: Connection failed</b>"), std::string::npos)
        << down.output;
    EXPECT_TRUE(down.output.ends_with("|504")) << down.output;

    // The stored copy needs no origin.
    EXPECT_EQ(setup.curl(stored).output, PAGE);
}

// With an upstream proxy, what is not stored goes through a tunnel it opens;
// a tunnel it refuses gets the 504 page.
TEST(ProxyInterception, WhatIsNotStoredGoesThroughTheUpstreamProxy)
{
    Intercepting setup;
    test::ProxyFixture upstream;
    upstream.settings.tunnelPorts.set(std::to_string(setup.origin->port()));
    upstream.start();
    setup.proxy.settings.flags |= OPT_PROXY;
    setup.proxy.settings.proxyHost.set("127.0.0.1");
    setup.proxy.settings.proxyPort = upstream.port();
    setup.proxy.store("127.0.0.1/page.html", PAGE);
    setup.proxy.start();

    const CurlResult fetched = setup.curl(setup.url("/fresh.html"));
    EXPECT_EQ(fetched.exitCode, 0) << fetched.output;
    EXPECT_EQ(fetched.output, ORIGIN_PAGE);
    EXPECT_EQ(setup.curl(setup.url("/page.html")).output, PAGE);

    upstream.stop();
    upstream.settings.tunnelPorts.set("443");
    upstream.start();
    setup.proxy.settings.proxyPort = upstream.port();
    const CurlResult refused = setup.curl("-w '|%{http_code}' " + setup.url("/fresh.html"));
    EXPECT_NE(refused.output.find("<b>Reason: Connection failed</b>"), std::string::npos)
        << refused.output;
    EXPECT_TRUE(refused.output.ends_with("|504")) << refused.output;
}

TEST(ProxyInterception, FilteredHttpsUrlsGetThe403Page)
{
    struct Case {
        std::int32_t kind;
        const char* pattern; // "PORT" stands for the origin's port
    };

    const Case cases[] = {
        { FILTER_PREFIX, "127.0.0.1:PORT/page" },
        { FILTER_SUFFIX, "page.html" },
        { FILTER_SUBSTRING, "/page." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        Intercepting setup;
        std::string pattern = c.pattern;
        if (const std::size_t at = pattern.find("PORT"); at != std::string::npos)
            pattern.replace(at, 4, std::to_string(setup.origin->port()));
        setup.proxy.settings.filters = { { c.kind, pattern } };
        setup.proxy.store("127.0.0.1/page.html", PAGE);
        setup.proxy.store("127.0.0.1/other.html", PAGE);
        setup.proxy.start();

        const CurlResult filtered = setup.curl("-w '|%{http_code}' " + setup.url("/page.html"));
        EXPECT_EQ(filtered.exitCode, 0) << filtered.output;
        EXPECT_TRUE(filtered.output.starts_with("<html><head><title>403 URL filtered</title>"))
            << filtered.output;
        EXPECT_TRUE(filtered.output.ends_with("|403")) << filtered.output;
        EXPECT_EQ(setup.curl(setup.url("/other.html")).output, PAGE);
    }
}

TEST(ProxyInterception, AnOriginThatFailsItsCheckNeverReachesTheClient)
{
    struct Case {
        const char* certificate;
        const char* reason;
    };

    const Case cases[] = {
        { "untrusted", "the certificate is not trusted (" },
        { "expired", "the certificate has expired" },
        { "wrong-host", "the certificate is for another host name" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.certificate);
        Intercepting setup(c.certificate);
        setup.proxy.store("127.0.0.1/page.html", PAGE);
        setup.proxy.start();
        const CurlResult refused = setup.curl("-w '|%{http_code}' " + setup.url("/fresh.html"));
        EXPECT_EQ(refused.exitCode, 0) << refused.output;
        EXPECT_NE(
            refused.output.find(std::string("<b>Reason: TLS to the server failed: ") + c.reason),
            std::string::npos)
            << refused.output;
        EXPECT_EQ(refused.output.find("the origin's page"), std::string::npos) << refused.output;
        EXPECT_TRUE(refused.output.ends_with("|504")) << refused.output;
    }
}

// Hosts without a folder, and every host while the switch is off, get the
// tunnel: the client meets the origin's own certificate, never the proxy's.
TEST(ProxyInterception, OtherHostsAndTheSwitchOffGetTheBlindTunnel)
{
    for (const bool switchOn : { true, false }) {
        SCOPED_TRACE(switchOn ? "host not stored" : "switch off");
        Intercepting setup;
        if (switchOn)
            setup.proxy.store("localhost/page.html", PAGE);
        else
            setup.proxy.store("127.0.0.1/page.html", PAGE);
        setup.proxy.settings.interceptHttps = switchOn;
        setup.proxy.start();

        const CurlResult proxyCa = setup.curl(setup.url("/page.html"));
        EXPECT_EQ(proxyCa.exitCode, 60)
            << "curl accepted a certificate of the proxy's: " << proxyCa.output;
        const CurlResult originCa = curl_through_proxy(setup.proxy.port(),
            "--cacert " + setup.certificates.ca_file() + " " + setup.url("/page.html"));
        EXPECT_EQ(originCa.exitCode, 0) << originCa.output;
        EXPECT_EQ(originCa.output, ORIGIN_PAGE);
    }
}

// A TLS client of the proxy's session over a socket, trusting caFile and
// checking host, as a browser would.
class SessionClient {
public:
    SessionClient(int socket, const std::string& caFile, const std::string& host)
        : context(SSL_CTX_new(TLS_client_method()))
    {
        if (!context || SSL_CTX_load_verify_locations(context.get(), caFile.c_str(), nullptr) != 1)
            return;
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
        ssl.reset(SSL_new(context.get()));
        // Sent with MSG_NOSIGNAL: a write after the proxy has closed the
        // session fails instead of raising SIGPIPE in the test.
        io.socket = socket;
        BIO* bio = ssl ? BIO_new(socket_io_method()) : nullptr;
        if (!bio)
            return;
        BIO_set_data(bio, &io);
        SSL_set_bio(ssl.get(), bio, bio);
        if (SSL_set1_host(ssl.get(), host.c_str()) != 1
            || SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1)
            return;
        connected = SSL_connect(ssl.get()) == 1;
    }

    bool ready() const { return connected; }

    bool send(std::string_view text)
    {
        return SSL_write(ssl.get(), text.data(), static_cast<int>(text.size()))
            == static_cast<int>(text.size());
    }

    // One answer: its head and a body of the Content-Length it announced;
    // empty when the session ended first.
    std::string answer()
    {
        std::string got;
        for (;;) {
            const std::size_t headEnd = got.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const std::size_t at = got.find("Content-Length: ");
                const std::size_t length
                    = at < headEnd ? std::stoul(got.substr(at + 16)) : std::size_t { 0 };
                if (got.size() >= headEnd + 4 + length)
                    return got;
            }
            char buffer[4096];
            const int read = SSL_read(ssl.get(), buffer, sizeof buffer);
            if (read <= 0)
                return {};
            got.append(buffer, static_cast<std::size_t>(read));
        }
    }

private:
    struct Free {
        void operator()(SSL_CTX* made) const { SSL_CTX_free(made); }

        void operator()(SSL* made) const { SSL_free(made); }
    };

    std::unique_ptr<SSL_CTX, Free> context;
    std::unique_ptr<SSL, Free> ssl;
    SocketIo io;
    bool connected = false;
};

// Each request inside the session has a head deadline of its own, counted
// from the answer before: a kept connection serves requests spread over more
// than one deadline, and a request that trickles in is given up.
TEST(ProxyInterception, EachRequestHasItsOwnHeadDeadline)
{
    constexpr auto HEAD_TIMEOUT = 500ms;
    test::AuthorityFolder authorityFolder;
    std::string error;
    const std::unique_ptr<Interception> interception
        = Interception::make(authorityFolder.files, error);
    ASSERT_TRUE(interception) << error;
    test::TempDir data;
    std::filesystem::create_directory(data.file("site.test"));
    const std::string page = data.write("site.test/page.html", PAGE);
    test::mark_as_stored(page, "https://site.test/page.html");

    test::OneConnection connection(HEAD_TIMEOUT, [&](Settings& settings, ProxyConnection& record) {
        settings.dataPath.set(data.path().string());
        record.interception = interception.get();
    });
    connection.send_text("CONNECT site.test:443 HTTP/1.1\r\nHost: site.test:443\r\n\r\n");
    const std::string_view established = "HTTP/1.0 200 Connection established\r\n\r\n";
    std::string granted(established.size(), '\0');
    ASSERT_EQ(recv(connection.client().get(), granted.data(), granted.size(), MSG_WAITALL),
        static_cast<ssize_t>(granted.size()));
    EXPECT_EQ(granted, established);
    SessionClient client(connection.client().get(), authorityFolder.files.certificate, "site.test");
    ASSERT_TRUE(client.ready());

    const auto started = Clock::now();
    for (int request = 0; request < 3; ++request) {
        std::this_thread::sleep_for(HEAD_TIMEOUT * 3 / 5);
        ASSERT_TRUE(client.send("GET /page.html HTTP/1.1\r\nHost: site.test\r\n\r\n"));
        const std::string answer = client.answer();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 Local file served\r\n")) << answer;
        EXPECT_TRUE(answer.ends_with(PAGE)) << answer;
    }
    EXPECT_GT(Clock::now() - started, HEAD_TIMEOUT * 3 / 2);

    const auto trickled = Clock::now();
    ASSERT_TRUE(client.send("GET /page.html HTTP/1.1\r\nX-Slow: "));
    while (!connection.ends_within(100ms) && Clock::now() - trickled < 4s)
        client.send("x");
    EXPECT_TRUE(connection.ends_within(0ms)) << "the session outlived its head deadline";
    EXPECT_LT(Clock::now() - trickled, 2s);
    EXPECT_EQ(client.answer(), "");
}

} // namespace
} // namespace tamrix
