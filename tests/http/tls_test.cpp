// The TLS step on its own, over a connection to nginx with TLS.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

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
    UrlParts parts;
    parse_url(server.url("/page.html"), parts);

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

} // namespace
} // namespace tamrix
