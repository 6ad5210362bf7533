// The TLS step on its own, over a connection to nginx with TLS.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "fetch_fixture.h"
#include "http/connection.h"
#include "http/tls.h"
#include "support/loopback_port.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace tamrix {
namespace {

// A resumed TLS 1.2 handshake ends with the client's flight, and the request
// follows in a write of its own: with Nagle on, it waits 40 ms for the
// server's delayed acknowledgement on every connection.
TEST(StartTls, TurnsNagleOffAndReadsThroughTheSession)
{
    const test::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok());
    const test::TrustedCaFile trust(certificates.ca_file());
    test::TempDir site;
    site.write("page.html", "over TLS");
    test::NginxServer server(site.path(), "ssl_protocols TLSv1.2;", certificates.server("good"));
    ASSERT_TRUE(server.running()) << server.error();

    Settings settings;
    test::RecordingFetch recording(settings);
    FetchContext& fetch = recording.context;
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = test::loopback_address(server.port());
    ASSERT_EQ(
        connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    fetch.connection.attach(std::move(socket));
    const UrlParts parts = parse_url(server.url("/page.html"));

    ASSERT_EQ(start_tls(fetch, parts), 0);
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    ASSERT_EQ(getsockopt(fetch.connection.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_NE(noDelay, 0);
    ASSERT_NE(fetch.connection.transport(), nullptr);
    const std::string request = "GET /page.html HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(fetch.connection.transport()->send(request.data(), request.size()),
        static_cast<ssize_t>(request.size()));
    std::string reply;
    char buffer[4096];
    for (ssize_t got; (got = fetch.connection.transport()->receive(buffer, sizeof buffer)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(got));
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\nover TLS")) << reply;
    fetch.connection.close();
}

// An IPv6 literal is checked as the address inside its brackets, against the
// certificate's IP subjectAltName, and no SNI goes out for it (the server
// answers 421 to any). Which address the socket reached plays no part.
TEST(StartTls, ChecksAnIpv6LiteralAsAnAddress)
{
    const test::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok());
    const test::TrustedCaFile trust(certificates.ca_file());
    test::TempDir site;
    site.write("page.html", "over TLS");
    const char* refuseSni = "if ($ssl_server_name) { return 421; }";

    struct Case {
        const char* server;
        const char* host;
        const char* status; // the answer's status line, or
        const char* itemText; // why the handshake failed
    };

    const Case cases[] = {
        { "ipv6-loopback", "[::1]", "HTTP/1.1 200 OK", nullptr },
        { "ipv6-loopback", "[0:0::1]", "HTTP/1.1 200 OK", nullptr },
        { "ipv6-loopback", "[::2]", nullptr, "wrong host name" },
        { "good", "[::1]", nullptr, "wrong host name" },
        { "ipv6-loopback", "localhost", nullptr, "wrong host name" },
        { "ipv6-loopback", "[zz::1]", nullptr, "TLS error" },
        // A name sends SNI, as ever.
        { "good", "localhost", "HTTP/1.1 421", nullptr },
        { "good", "127.0.0.1", "HTTP/1.1 200 OK", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " as " + c.host);
        test::NginxServer server(site.path(), refuseSni, certificates.server(c.server));
        ASSERT_TRUE(server.running()) << server.error();
        Settings settings;
        test::RecordingFetch recording(settings);
        FetchContext& fetch = recording.context;
        UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in address = test::loopback_address(server.port());
        ASSERT_EQ(
            connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        fetch.connection.attach(std::move(socket));
        const UrlParts parts = parse_url(
            std::string("https://") + c.host + ":" + std::to_string(server.port()) + "/page.html");

        const int started = start_tls(fetch, parts);
        if (c.itemText) {
            EXPECT_EQ(started, 1);
            EXPECT_EQ(recording.itemTexts, std::vector<std::string> { c.itemText });
            fetch.connection.close();
            continue;
        }
        ASSERT_EQ(started, 0) << recording.lines;
        const std::string request = "GET /page.html HTTP/1.0\r\n\r\n";
        ASSERT_EQ(fetch.connection.transport()->send(request.data(), request.size()),
            static_cast<ssize_t>(request.size()));
        std::string reply;
        char buffer[4096];
        for (ssize_t got; (got = fetch.connection.transport()->receive(buffer, sizeof buffer)) > 0;)
            reply.append(buffer, static_cast<std::size_t>(got));
        EXPECT_TRUE(reply.starts_with(c.status)) << reply;
        fetch.connection.close();
    }
}

} // namespace
} // namespace tamrix
