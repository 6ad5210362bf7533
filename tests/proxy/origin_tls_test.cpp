// TLS towards origin servers for forwarded requests: a real nginx with the
// test CA's certificates, checked as a run checks them. A certificate that
// fails its check gives no session, so no byte of the origin's content.
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>

#include "base/unique_fd.h"
#include "proxy/origin_tls.h"
#include "proxy_fixture.h"
#include "support/loopback_server.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Everything the session gives until the origin ends it.
std::string read_all(TlsSession& session)
{
    std::string answer;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = session.receive(buffer, sizeof buffer)) > 0)
        answer.append(buffer, static_cast<std::size_t>(got));
    return answer;
}

TEST(ProxyOriginTls, ChecksTheOriginsCertificate)
{
    const test::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok());
    // Made before the context, which reads it once.
    const test::TrustedCaFile trust(certificates.ca_file());
    const OriginTls origins;
    ASSERT_TRUE(origins.ready()) << origins.why();
    test::TempDir site;
    site.write("page.html", "secure page");

    struct Case {
        const char* server;
        const char* host;
        std::string reason; // empty: the page comes
    };

    const Case cases[] = {
        { "good", "localhost", "" },
        { "good", "127.0.0.1", "" },
        { "wrong-host", "localhost", "the certificate is for another host name" },
        { "good", "other.invalid", "the certificate is for another host name" },
        { "cn-only", "localhost", "the certificate is for another host name" },
        { "expired", "localhost", "the certificate has expired" },
        { "untrusted", "localhost", "the certificate is not trusted (" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " as " + c.host);
        test::NginxServer server(site.path(), {}, certificates.server(c.server));
        ASSERT_TRUE(server.running()) << server.error();
        const UniqueFd socket = test::connect_loopback(server.port());
        std::string reason;
        auto session = origins.connect(socket.get(), c.host, Clock::now() + 10s, reason);
        if (!c.reason.empty()) {
            EXPECT_EQ(session, nullptr);
            EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason) << reason;
            continue;
        }
        ASSERT_NE(session, nullptr) << reason;
        EXPECT_EQ(session->alpn(), "http/1.1");
        const std::string request = std::string("GET /page.html HTTP/1.1\r\nHost: ") + c.host
            + "\r\nConnection: close\r\n\r\n";
        ASSERT_EQ(
            session->send(request.data(), request.size()), static_cast<ssize_t>(request.size()));
        const std::string answer = read_all(*session);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
        EXPECT_TRUE(answer.ends_with("\r\n\r\nsecure page")) << answer;
    }
}

// An IPv6 literal is checked as the address inside its brackets and sends no
// SNI (the origin answers 421 to any), as a run does it.
TEST(ProxyOriginTls, ChecksAnIpv6LiteralAsAnAddress)
{
    const test::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok());
    const test::TrustedCaFile trust(certificates.ca_file());
    const OriginTls origins;
    ASSERT_TRUE(origins.ready()) << origins.why();
    test::TempDir site;
    site.write("page.html", "secure page");

    struct Case {
        const char* server;
        const char* host;
        std::string outcome; // the answer's start, or the reason the session failed
        bool session;
    };

    const Case cases[] = {
        { "ipv6-loopback", "[::1]", "HTTP/1.1 200 OK\r\n", true },
        { "ipv6-loopback", "[0:0::1]", "HTTP/1.1 200 OK\r\n", true },
        { "ipv6-loopback", "[::2]", "the certificate is for another host name", false },
        { "good", "[::1]", "the certificate is for another host name", false },
        { "good", "localhost", "HTTP/1.1 421 ", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " as " + c.host);
        test::NginxServer server(
            site.path(), "if ($ssl_server_name) { return 421; }", certificates.server(c.server));
        ASSERT_TRUE(server.running()) << server.error();
        const UniqueFd socket = test::connect_loopback(server.port());
        std::string reason;
        auto session = origins.connect(socket.get(), c.host, Clock::now() + 10s, reason);
        if (!c.session) {
            EXPECT_EQ(session, nullptr);
            EXPECT_EQ(reason, c.outcome);
            continue;
        }
        ASSERT_NE(session, nullptr) << reason;
        const std::string request = std::string("GET /page.html HTTP/1.1\r\nHost: ") + c.host
            + "\r\nConnection: close\r\n\r\n";
        ASSERT_EQ(
            session->send(request.data(), request.size()), static_cast<ssize_t>(request.size()));
        const std::string answer = read_all(*session);
        EXPECT_TRUE(answer.starts_with(c.outcome)) << answer;
    }
}

// An origin that speaks no TLS, one that never answers, one that hangs up:
// each ends the handshake with its reason, the silent one by the deadline.
TEST(ProxyOriginTls, HandshakesThatDoNotHappen)
{
    const OriginTls origins;
    ASSERT_TRUE(origins.ready()) << origins.why();
    // A ClientHello holds no empty line: nothing waits for the request.
    test::ScriptedReply plain;
    plain.bytes = "HTTP/1.0 400 Bad Request\r\n\r\nno TLS here";
    plain.waitForRequest = false;
    test::ScriptedReply silent;
    silent.waitForRequest = false;
    silent.ending = test::ScriptedReply::STALL;
    test::ScriptedReply hangUp;
    hangUp.waitForRequest = false;

    struct Case {
        const char* name;
        test::ScriptedReply reply;
        std::string reason;
    };

    const Case cases[] = {
        { "plain HTTP", plain, "TLS handshake failed: " },
        { "silent", silent, "the server did not finish the TLS handshake in time" },
        { "hangs up", hangUp, "the server closed the connection during the TLS handshake" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LoopbackServer server({ c.reply });
        const UniqueFd socket = test::connect_loopback(server.port());
        std::string reason;
        const auto started = Clock::now();
        EXPECT_EQ(origins.connect(socket.get(), "localhost", started + 500ms, reason), nullptr);
        EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason) << reason;
        EXPECT_LT(Clock::now() - started, 5s);
    }
}

} // namespace
} // namespace tamrix
