// The TLS the proxy ends itself: what a real client (curl) and hand-made
// OpenSSL clients meet, the handshake's failures and deadline, and session
// resumption bound to the certificate it was made with.
#include <chrono>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/unique_fd.h"
#include "http/socket_reader.h"
#include "proxy/tls_server.h"
#include "proxy_fixture.h"
#include "support/command_output.h"
#include "support/loopback_port.h"
#include "support/test_certificates.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct FreeOpenssl {
    void operator()(X509* certificate) const { X509_free(certificate); }

    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }

    void operator()(SSL* session) const { SSL_free(session); }

    void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};

// A certificate and its key from the files the test made.
struct Shown {
    std::unique_ptr<X509, FreeOpenssl> certificate;
    std::unique_ptr<EVP_PKEY, FreeOpenssl> key;

    explicit Shown(const test::NginxTls& files)
    {
        if (FILE* pem = std::fopen(files.certificate.c_str(), "r")) {
            certificate.reset(PEM_read_X509(pem, nullptr, nullptr, nullptr));
            std::fclose(pem);
        }
        if (FILE* pem = std::fopen(files.key.c_str(), "r")) {
            key.reset(PEM_read_PrivateKey(pem, nullptr, nullptr, nullptr));
            std::fclose(pem);
        }
        EXPECT_TRUE(certificate && key) << files.certificate;
    }
};

// A loopback listener whose first connection is handed to serve on a thread
// of its own; the destructor waits for serve to end.
class OneConnectionServer {
public:
    explicit OneConnectionServer(std::function<void(int)> serve)
        : listening(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address = test::loopback_address(0);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(listening.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(listening.get(), 8), 0);
        EXPECT_EQ(::getsockname(listening.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
        number = ntohs(address.sin_port);
        worker = std::thread([this, serve = std::move(serve)] {
            // The test's client comes within this; a test without one ends.
            pollfd incoming { listening.get(), POLLIN, 0 };
            if (::poll(&incoming, 1, 10000) != 1)
                return;
            UniqueFd client(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client.valid())
                serve(client.get());
        });
    }

    OneConnectionServer(const OneConnectionServer&) = delete;
    OneConnectionServer& operator=(const OneConnectionServer&) = delete;
    OneConnectionServer(OneConnectionServer&&) = delete;
    OneConnectionServer& operator=(OneConnectionServer&&) = delete;

    ~OneConnectionServer() { worker.join(); }

    std::uint16_t port() const { return number; }

private:
    UniqueFd listening;
    std::uint16_t number = 0;
    std::thread worker;
};

// curl, which offers h2 and http/1.1, gets http/1.1 and asks two URLs over
// one connection; the answers go back through the session.
TEST(ProxyTlsServer, ServesCurlOverOneConnection)
{
    const test::TestCertificates files;
    ASSERT_TRUE(files.ok());
    const Shown shown(files.server("good"));
    const TlsServer server;
    ASSERT_TRUE(server.ready()) << server.why();
    std::string protocol, alpn, error;
    int noDelay = 0;
    std::vector<std::string> requests;
    std::string output;
    {
        OneConnectionServer origin([&](int client) {
            auto session = server.accept(
                client, shown.certificate.get(), shown.key.get(), Clock::now() + 10s, error);
            if (!session)
                return;
            protocol = session->protocol();
            alpn = session->alpn();
            socklen_t size = sizeof noDelay;
            getsockopt(client, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size);
            auto reader = reader_create(client, nullptr, session.get());
            char line[SOCKET_BUFFER_SIZE];
            while (reader_read_line(*reader, line, sizeof line)) {
                const std::string text(line);
                if (text.rfind("GET ", 0) == 0)
                    requests.push_back(text);
                if (text.empty()) {
                    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nstored";
                    session->send(answer.data(), answer.size());
                }
            }
        });
        const std::string url = "https://localhost:" + std::to_string(origin.port());
        output = test::run_command("env -i PATH=/usr/bin:/bin curl -s --max-time 10 --cacert "
            + files.ca_file() + " " + url + "/a " + url + "/b 2>&1")
                     .output;
    } // the server's thread has ended: its findings can be read
    EXPECT_EQ(output, "storedstored");
    EXPECT_EQ(error, "");
    EXPECT_EQ(alpn, "http/1.1");
    EXPECT_EQ(protocol, "TLSv1.3");
    // Small records (tickets, an answer's tail) go out at once, not after
    // the client's delayed acknowledgement.
    EXPECT_NE(noDelay, 0);
    EXPECT_EQ(requests, (std::vector<std::string> { "GET /a HTTP/1.1", "GET /b HTTP/1.1" }));
}

// A hand-made client: trusts the test CA, offers protocols, and may be held
// to old versions.
struct Client {
    std::unique_ptr<SSL_CTX, FreeOpenssl> context { SSL_CTX_new(TLS_client_method()) };
    std::unique_ptr<SSL, FreeOpenssl> session;
    UniqueFd socket;

    explicit Client(const std::string& caFile)
    {
        SSL_CTX_load_verify_locations(context.get(), caFile.c_str(), nullptr);
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    }

    // True when the handshake with port succeeded; offers resumed when given.
    bool connect(std::uint16_t port, SSL_SESSION* resumed = nullptr)
    {
        socket = test::connect_loopback(port);
        session.reset(SSL_new(context.get()));
        SSL_set_fd(session.get(), socket.get());
        SSL_set_tlsext_host_name(session.get(), "localhost");
        if (resumed)
            SSL_set_session(session.get(), resumed);
        const bool done = SSL_connect(session.get()) == 1;
        ERR_clear_error();
        return done;
    }

    // The session to resume later: for TLS 1.3 the ticket comes after the
    // handshake, so a byte is read first.
    std::unique_ptr<SSL_SESSION, FreeOpenssl> keep()
    {
        char byte = 0;
        SSL_read(session.get(), &byte, 1);
        std::unique_ptr<SSL_SESSION, FreeOpenssl> kept(SSL_get1_session(session.get()));
        // Freed without a shutdown, OpenSSL would take the session for a
        // broken one and never offer it again.
        SSL_shutdown(session.get());
        ERR_clear_error();
        return kept;
    }
};

// What ends a handshake: the deadline, a client that goes, one that speaks no
// TLS, one held below TLS 1.2. The reason comes back in one line.
TEST(ProxyTlsServer, FailedHandshakesSayWhy)
{
    const test::TestCertificates files;
    ASSERT_TRUE(files.ok());
    const Shown shown(files.server("good"));
    const TlsServer server;
    ASSERT_TRUE(server.ready()) << server.why();

    struct Case {
        const char* name;
        std::function<void(std::uint16_t)> client;
        std::string reason;
    };

    const Case cases[] = {
        { "silent",
            [](std::uint16_t port) {
                const UniqueFd socket = test::connect_loopback(port);
                std::this_thread::sleep_for(1s);
            },
            "the client did not finish the TLS handshake in time" },
        { "closes at once", [](std::uint16_t port) { test::connect_loopback(port); },
            "the client closed the connection during the TLS handshake" },
        { "plain HTTP",
            [](std::uint16_t port) {
                const UniqueFd socket = test::connect_loopback(port);
                const std::string request = "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n";
                ::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL);
                char answer[256];
                ::recv(socket.get(), answer, sizeof answer, 0);
            },
            "TLS handshake failed: " },
        { "TLS 1.1",
            [&](std::uint16_t port) {
                Client old(files.ca_file());
                SSL_CTX_set_security_level(old.context.get(), 0);
                SSL_CTX_set_min_proto_version(old.context.get(), TLS1_VERSION);
                SSL_CTX_set_max_proto_version(old.context.get(), TLS1_1_VERSION);
                EXPECT_FALSE(old.connect(port));
            },
            "TLS handshake failed: " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        bool accepted = true;
        Clock::duration took {};
        {
            OneConnectionServer listener([&](int client) {
                const auto started = Clock::now();
                accepted = server.accept(client, shown.certificate.get(), shown.key.get(),
                               started + 300ms, error)
                    != nullptr;
                took = Clock::now() - started;
            });
            c.client(listener.port());
        }
        EXPECT_FALSE(accepted);
        EXPECT_EQ(error.substr(0, c.reason.size()), c.reason) << error;
        EXPECT_LT(took, 5s);
    }
}

// A session resumes with the certificate it began with; a client cannot
// carry it to another host's certificate and skip that host's proof.
TEST(ProxyTlsServer, SessionsResumeOnlyWithTheirOwnCertificate)
{
    const test::TestCertificates files;
    ASSERT_TRUE(files.ok());
    const Shown good(files.server("good"));
    const Shown other(files.server("cn-only"));
    const TlsServer server;
    ASSERT_TRUE(server.ready()) << server.why();

    // Serves one connection with shown, sends one byte, and says whether
    // the session was resumed.
    auto serve_once = [&](const Shown& shown, Client& client, SSL_SESSION* offered) {
        bool resumed = false;
        OneConnectionServer listener([&](int socket) {
            std::string error;
            auto session = server.accept(
                socket, shown.certificate.get(), shown.key.get(), Clock::now() + 10s, error);
            if (!session)
                return;
            session->send("x", 1);
            char rest[16];
            session->receive(rest, sizeof rest); // until the client goes
        });
        if (client.connect(listener.port(), offered))
            resumed = SSL_session_reused(client.session.get()) == 1;
        auto kept = client.keep();
        client.session.reset();
        client.socket.reset();
        return std::make_pair(resumed, std::move(kept));
    };

    Client client(files.ca_file());
    SSL_CTX_set_verify(client.context.get(), SSL_VERIFY_NONE, nullptr);
    auto [firstResumed, session] = serve_once(good, client, nullptr);
    EXPECT_FALSE(firstResumed);
    ASSERT_TRUE(session);
    ASSERT_EQ(SSL_SESSION_is_resumable(session.get()), 1);
    auto [sameResumed, again] = serve_once(good, client, session.get());
    EXPECT_TRUE(sameResumed) << "the same certificate resumes";
    auto [otherResumed, unused] = serve_once(other, client, session.get());
    EXPECT_FALSE(otherResumed) << "another certificate makes a full handshake";
}

} // namespace
} // namespace tamrix
