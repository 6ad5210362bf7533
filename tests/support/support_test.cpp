// The test peers themselves: the scripted loopback server plays its replies and endings
// exactly, and the nginx harness serves files, extra configuration and 304s, then leaves
// nothing running. Clients here are plain sockets, so nothing under test is involved.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <vector>

#include "support/keep_alive_server.h"
#include "support/loopback_server.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace tamrix::test {
namespace {

using namespace std::chrono_literals;

UniqueFd connect_to(std::uint16_t port)
{
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ADD_FAILURE() << "connect to 127.0.0.1:" << port << ": "
                      << std::system_category().message(errno);
    return socket;
}

void send_all(int socket, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            ADD_FAILURE() << "send: " << std::system_category().message(errno);
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

bool readable_within(int socket, std::chrono::milliseconds timeout)
{
    pollfd polled { socket, POLLIN, 0 };
    return poll(&polled, 1, static_cast<int>(timeout.count())) == 1;
}

struct Received {
    std::string bytes;

    enum End { END_OF_FILE, ERROR, TIMEOUT } end = TIMEOUT;

    int error = 0; // errno for ERROR
};

// Everything up to EOF, an error, or no byte arriving for timeout.
Received receive_all(int socket, std::chrono::milliseconds timeout = 5s)
{
    Received received;
    char buffer[4096];
    while (readable_within(socket, timeout)) {
        const ssize_t got = recv(socket, buffer, sizeof buffer, 0);
        if (got > 0) {
            received.bytes.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        received.end = got == 0 ? Received::END_OF_FILE : Received::ERROR;
        received.error = got == 0 ? 0 : errno;
        return received;
    }
    return received;
}

// One HTTP exchange over a fresh connection that the server closes after its answer.
std::string exchange(std::uint16_t port, std::string_view request)
{
    const UniqueFd socket = connect_to(port);
    send_all(socket.get(), request);
    const Received reply = receive_all(socket.get());
    EXPECT_EQ(reply.end, Received::END_OF_FILE);
    return reply.bytes;
}

std::string get_request(std::string_view path, std::string_view extraHeaders = {})
{
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        + std::string(extraHeaders) + "Connection: close\r\n\r\n";
}

std::optional<std::string> header_value(std::string_view response, std::string_view name)
{
    const std::string key = "\r\n" + std::string(name) + ": ";
    const auto start = response.find(key);
    if (start == std::string_view::npos)
        return std::nullopt;
    const auto value = start + key.size();
    return std::string(response.substr(value, response.find("\r\n", value) - value));
}

std::string body_of(std::string_view response)
{
    const auto end = response.find("\r\n\r\n");
    return end == std::string_view::npos ? std::string() : std::string(response.substr(end + 4));
}

TEST(LoopbackServer, RecordsTheRequestWithItsBodyAndPlaysTheReply)
{
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world";
    LoopbackServer server({ { .bytes = reply, .delayBeforeSend = 20ms, .chunkSize = 4 } });
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(server.url("/a?b"), "http://127.0.0.1:" + std::to_string(server.port()) + "/a?b");

    const std::string header
        = "POST /form HTTP/1.1\r\nHost: 127.0.0.1\r\ncontent-length:  7\r\n\r\n";
    const UniqueFd client = connect_to(server.port());
    send_all(client.get(), header);
    // The header alone is not the whole request: nothing may be answered yet.
    EXPECT_FALSE(server.wait_for_requests(1, 100ms));
    EXPECT_FALSE(readable_within(client.get(), 0ms));
    send_all(client.get(), "a=1&b=2");

    const Received received = receive_all(client.get());
    EXPECT_EQ(received.bytes, reply);
    EXPECT_EQ(received.end, Received::END_OF_FILE);
    EXPECT_TRUE(server.wait_for_requests(1, 5s));
    EXPECT_EQ(server.requests(), std::vector<std::string> { header + "a=1&b=2" });

    // Beyond the script: accepted and closed at once, and not recorded.
    const UniqueFd extra = connect_to(server.port());
    const Received nothing = receive_all(extra.get());
    EXPECT_EQ(nothing.bytes, "");
    EXPECT_EQ(nothing.end, Received::END_OF_FILE);
    EXPECT_EQ(server.connections(), 2U);
    EXPECT_EQ(server.requests().size(), 1U);
}

TEST(LoopbackServer, BareLineFeedsEndTheHeaderAndRepliesMayNotWait)
{
    LoopbackServer server({ { .bytes = "first" }, { .bytes = "second", .waitForRequest = false } });
    ASSERT_NE(server.port(), 0);

    const UniqueFd first = connect_to(server.port());
    send_all(first.get(), "GET / HTTP/1.0\n\n");
    EXPECT_EQ(receive_all(first.get()).bytes, "first");

    // The reply comes before the client has sent anything; what it sends later on the
    // still open connection is recorded.
    const UniqueFd second = connect_to(server.port());
    char buffer[16];
    ASSERT_TRUE(readable_within(second.get(), 5s));
    ASSERT_EQ(recv(second.get(), buffer, sizeof buffer, 0), 6);
    EXPECT_EQ(std::string_view(buffer, 6), "second");
    send_all(second.get(), "late");
    EXPECT_EQ(receive_all(second.get()).end, Received::END_OF_FILE);
    shutdown(second.get(), SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (server.requests().at(1) != "late" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(server.requests(), (std::vector<std::string> { "GET / HTTP/1.0\n\n", "late" }));
}

TEST(LoopbackServer, StallKeepsTheConnectionOpenUntilDestroyed)
{
    auto server = std::make_unique<LoopbackServer>(std::vector<ScriptedReply> {
        { .bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial",
            .ending = ScriptedReply::STALL },
        { .bytes = "next" } });
    ASSERT_NE(server->port(), 0);

    const UniqueFd stalled = connect_to(server->port());
    send_all(stalled.get(), get_request("/"));
    const Received before = receive_all(stalled.get(), 300ms);
    EXPECT_EQ(before.bytes, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
    EXPECT_EQ(before.end, Received::TIMEOUT);

    // The stalled connection does not hold up the next one.
    EXPECT_EQ(exchange(server->port(), get_request("/next")), "next");
    EXPECT_FALSE(readable_within(stalled.get(), 100ms));

    const auto start = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    const Received after = receive_all(stalled.get(), 1s);
    EXPECT_EQ(after.bytes, "");
    EXPECT_EQ(after.end, Received::END_OF_FILE);
}

TEST(LoopbackServer, ReleaseStalledSendsEndOfFileNow)
{
    LoopbackServer server({ { .bytes = "held", .ending = ScriptedReply::STALL } });
    ASSERT_NE(server.port(), 0);
    const UniqueFd client = connect_to(server.port());
    send_all(client.get(), get_request("/"));
    EXPECT_EQ(receive_all(client.get(), 200ms).bytes, "held");

    server.release_stalled();
    const Received after = receive_all(client.get(), 1s);
    EXPECT_EQ(after.bytes, "");
    EXPECT_EQ(after.end, Received::END_OF_FILE);
}

TEST(LoopbackServer, ResetEndsTheConnectionWithConnectionReset)
{
    LoopbackServer server({ { .bytes = "HTTP/1.1 200 OK\r\n", .ending = ScriptedReply::RESET } });
    ASSERT_NE(server.port(), 0);
    const UniqueFd client = connect_to(server.port());
    send_all(client.get(), get_request("/"));
    const Received received = receive_all(client.get());
    EXPECT_EQ(received.end, Received::ERROR);
    EXPECT_EQ(received.error, ECONNRESET);
}

TEST(LoopbackServer, DestructionInterruptsADelayedReply)
{
    auto server = std::make_unique<LoopbackServer>(
        std::vector<ScriptedReply> { { .bytes = "late", .delayBeforeSend = 60s } });
    ASSERT_NE(server->port(), 0);
    const UniqueFd client = connect_to(server->port());
    send_all(client.get(), get_request("/"));
    ASSERT_TRUE(server->wait_for_requests(1, 5s));

    const auto start = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(receive_all(client.get(), 1s).bytes, "");
}

std::string length_reply(std::string_view body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"
        + std::string(body);
}

TEST(KeepAliveServer, AnswersRequestAfterRequestOnEachConnection)
{
    // Each reply names the request it answers, so order and numbering show.
    KeepAliveServer server([](const KeptRequest& request) {
        return KeptReply { .bytes
            = length_reply(request.path + " " + std::to_string(request.connection) + "."
                + std::to_string(request.number)),
            .ending = request.path == "/last" ? KeptReply::CLOSE : KeptReply::KEEP };
    });
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(server.url("/a?b"), "http://127.0.0.1:" + std::to_string(server.port()) + "/a?b");

    const std::string first = "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string second = "GET http://origin.invalid:81/b?c HTTP/1.1\r\nHost: x\r\n\r\n";
    const UniqueFd one = connect_to(server.port());
    // Two heads in one send: the second is taken from what followed the first.
    send_all(one.get(), first + second);
    const Received kept = receive_all(one.get(), 300ms);
    EXPECT_EQ(kept.bytes, length_reply("/a 0.0") + length_reply("/b?c 0.1"));
    EXPECT_EQ(kept.end, Received::TIMEOUT) << "kept open for the next request";

    const UniqueFd other = connect_to(server.port());
    send_all(other.get(), "GET /last HTTP/1.1\r\n\r\n");
    const Received closed = receive_all(other.get());
    EXPECT_EQ(closed.bytes, length_reply("/last 1.0"));
    EXPECT_EQ(closed.end, Received::END_OF_FILE);

    send_all(one.get(), "GET /last HTTP/1.1\r\n\r\n");
    EXPECT_EQ(receive_all(one.get()).bytes, length_reply("/last 0.2"));

    ASSERT_TRUE(server.wait_for_requests(4, 5s));
    EXPECT_EQ(server.connections(), 2U);
    const std::vector<KeptRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 4U);
    EXPECT_EQ(seen[0].head, first);
    EXPECT_EQ(seen[0].target, "/a");
    EXPECT_EQ(seen[1].head, second);
    EXPECT_EQ(seen[1].target, "http://origin.invalid:81/b?c");
    EXPECT_EQ(seen[1].path, "/b?c");
    EXPECT_EQ(seen[1].connection, 0U);
    EXPECT_EQ(seen[1].number, 1U);
    EXPECT_EQ(seen[2].connection, 1U);
    EXPECT_EQ(seen[2].number, 0U);
    EXPECT_EQ(seen[3].connection, 0U);
    EXPECT_EQ(seen[3].number, 2U);
}

TEST(KeepAliveServer, SendsInPiecesAfterTheDelay)
{
    const std::string reply = length_reply(std::string(64, 'p'));
    KeepAliveServer server([&](const KeptRequest&) {
        return KeptReply { .bytes = reply, .pieceSize = 1, .delay = 100ms };
    });
    ASSERT_NE(server.port(), 0);
    const UniqueFd client = connect_to(server.port());
    const auto asked = std::chrono::steady_clock::now();
    send_all(client.get(), "GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(readable_within(client.get(), 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 100ms);
    std::string got;
    std::size_t reads = 0;
    char buffer[256];
    while (got.size() < reply.size() && readable_within(client.get(), 5s)) {
        const ssize_t n = recv(client.get(), buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
        ++reads;
    }
    EXPECT_EQ(got, reply);
    // A millisecond between bytes: the reply cannot come in one read.
    EXPECT_GT(reads, 1U);
}

TEST(KeepAliveServer, CloseIdleShutsOnlyKeptConnectionsWaitingForARequest)
{
    KeepAliveServer server([](const KeptRequest& request) {
        return KeptReply { .bytes = length_reply(request.path) };
    });
    ASSERT_NE(server.port(), 0);
    const UniqueFd idle = connect_to(server.port());
    send_all(idle.get(), "GET /idle HTTP/1.1\r\n\r\n");
    EXPECT_EQ(receive_all(idle.get(), 200ms).bytes, length_reply("/idle"));
    const UniqueFd asking = connect_to(server.port());
    send_all(asking.get(), "GET /asking HTTP/1.1\r\n\r\n");
    EXPECT_EQ(receive_all(asking.get(), 200ms).bytes, length_reply("/asking"));
    ASSERT_TRUE(server.wait_for_idle(2, 5s));
    // On loopback the bytes are in the server's socket when send returns.
    send_all(asking.get(), "GET /half");
    const UniqueFd fresh = connect_to(server.port());

    EXPECT_EQ(server.close_idle(), 1U);
    const Received shut = receive_all(idle.get(), 1s);
    EXPECT_EQ(shut.bytes, "");
    EXPECT_EQ(shut.end, Received::END_OF_FILE) << "FIN, not RST";
    EXPECT_EQ(server.close_idle(), 0U) << "each is closed once";

    // A request begun, or a connection that has asked nothing yet, is not idle.
    send_all(asking.get(), " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(receive_all(asking.get(), 200ms).bytes, length_reply("/half"));
    send_all(fresh.get(), "GET /fresh HTTP/1.1\r\n\r\n");
    EXPECT_EQ(receive_all(fresh.get(), 200ms).bytes, length_reply("/fresh"));
    EXPECT_EQ(server.requests().size(), 4U);
}

TEST(KeepAliveServer, EndingsAndDestructionWithinMilliseconds)
{
    auto server = std::make_unique<KeepAliveServer>([](const KeptRequest& request) {
        if (request.path == "/late")
            return KeptReply { .bytes = "late", .delay = 60s };
        const KeptReply::Ending ending = request.path == "/close" ? KeptReply::CLOSE
            : request.path == "/reset"                            ? KeptReply::RESET
                                                                  : KeptReply::STALL;
        return KeptReply { .bytes = "partial", .ending = ending };
    });
    ASSERT_NE(server->port(), 0);
    std::vector<UniqueFd> clients;
    for (const char* path : { "/close", "/reset", "/stall", "/late" }) {
        clients.push_back(connect_to(server->port()));
        send_all(clients.back().get(), "GET " + std::string(path) + " HTTP/1.1\r\n\r\n");
    }
    const Received closed = receive_all(clients[0].get());
    EXPECT_EQ(closed.bytes, "partial");
    EXPECT_EQ(closed.end, Received::END_OF_FILE);
    const Received reset = receive_all(clients[1].get());
    EXPECT_EQ(reset.end, Received::ERROR);
    EXPECT_EQ(reset.error, ECONNRESET);
    const Received stalled = receive_all(clients[2].get(), 300ms);
    EXPECT_EQ(stalled.bytes, "partial");
    EXPECT_EQ(stalled.end, Received::TIMEOUT);
    ASSERT_TRUE(server->wait_for_requests(4, 5s));
    EXPECT_FALSE(readable_within(clients[3].get(), 0ms));

    const auto start = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    for (std::size_t i : { 2U, 3U }) {
        const Received after = receive_all(clients[i].get(), 1s);
        EXPECT_EQ(after.bytes, "") << i;
        EXPECT_EQ(after.end, Received::END_OF_FILE) << i;
    }
}

class NginxServerTest : public testing::Test {
protected:
    TempDir root;
};

TEST_F(NginxServerTest, ServesFilesAndAnswersMissingOnesWith404)
{
    root.write("page.html", "<p>fixture page</p>\n");
    root.write("notes.txt", "plain notes");
    NginxServer server(root.path());
    ASSERT_TRUE(server.running()) << server.error();
    EXPECT_EQ(server.url("/x"), "http://127.0.0.1:" + std::to_string(server.port()) + "/x");

    struct Case {
        const char* path;
        const char* status;
        const char* contentType;
        const char* body; // nullptr: not checked
    };

    const Case cases[] = {
        { "/page.html", "HTTP/1.1 200 OK\r\n", "text/html", "<p>fixture page</p>\n" },
        { "/notes.txt", "HTTP/1.1 200 OK\r\n", "text/plain", "plain notes" },
        { "/missing.html", "HTTP/1.1 404 Not Found\r\n", "text/html", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string response = exchange(server.port(), get_request(c.path));
        EXPECT_EQ(response.rfind(c.status, 0), 0U) << response;
        EXPECT_EQ(header_value(response, "Content-Type"), c.contentType);
        if (c.body) {
            EXPECT_EQ(body_of(response), c.body);
        }
    }
    EXPECT_NE(server.error_log().find("missing.html"), std::string::npos) << server.error_log();
}

TEST_F(NginxServerTest, ExtraServerConfigRedirects)
{
    root.write("new.html", "new");
    NginxServer server(root.path(), "location = /old.html { return 302 /new.html; }");
    ASSERT_TRUE(server.running()) << server.error();

    const std::string response = exchange(server.port(), get_request("/old.html"));
    EXPECT_EQ(response.rfind("HTTP/1.1 302 ", 0), 0U) << response;
    const auto location = header_value(response, "Location");
    ASSERT_TRUE(location.has_value()) << response;
    EXPECT_TRUE(location->ends_with("/new.html")) << *location;
}

TEST_F(NginxServerTest, AnswersNotModifiedToTheSameLastModified)
{
    root.write("page.html", "cached");
    NginxServer server(root.path());
    ASSERT_TRUE(server.running()) << server.error();

    const std::string first = exchange(server.port(), get_request("/page.html"));
    const auto lastModified = header_value(first, "Last-Modified");
    ASSERT_TRUE(lastModified.has_value()) << first;

    const std::string second = exchange(
        server.port(), get_request("/page.html", "If-Modified-Since: " + *lastModified + "\r\n"));
    EXPECT_EQ(second.rfind("HTTP/1.1 304 Not Modified\r\n", 0), 0U) << second;
    EXPECT_EQ(body_of(second), "");
}

TEST_F(NginxServerTest, LeavesNothingListeningAfterDestruction)
{
    std::uint16_t port = 0;
    {
        NginxServer server(root.path());
        ASSERT_TRUE(server.running()) << server.error();
        port = server.port();
    }
    // A surviving master or worker would still hold the listening socket.
    UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const int connected
        = connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    EXPECT_NE(connected, 0);
    EXPECT_EQ(error, ECONNREFUSED);
}

TEST_F(NginxServerTest, ReportsAConfigurationItCannotStart)
{
    NginxServer server(root.path(), "no_such_directive on;");
    EXPECT_FALSE(server.running());
    EXPECT_NE(server.error().find("no_such_directive"), std::string::npos) << server.error();
}

// The certificates are what the TLS tests rely on: curl, which checks against
// the CA the same way the run does, must accept "good" and refuse the others
// for their own reasons.
TEST_F(NginxServerTest, ServesTlsWithTheTestCertificates)
{
    root.write("page.html", "secure page");
    const TestCertificates certificates;
    ASSERT_TRUE(certificates.ok());

    struct Case {
        const char* server;
        int curlExit; // 0, or 60: the peer's certificate was not accepted
    };

    for (const Case c : { Case { "good", 0 }, Case { "wrong-host", 60 }, Case { "expired", 60 },
             Case { "untrusted", 60 } }) {
        SCOPED_TRACE(c.server);
        NginxServer server(root.path(), {}, certificates.server(c.server));
        ASSERT_TRUE(server.running()) << server.error();
        EXPECT_EQ(server.url("/x").rfind("https://127.0.0.1:", 0), 0U);
        const std::string command = "env -i PATH=/usr/bin:/bin curl -s --max-time 10 --cacert "
            + certificates.ca_file() + " " + server.url("/page.html");
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[64] = {};
        const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, pipe);
        const int status = pclose(pipe);
        EXPECT_EQ(WEXITSTATUS(status), c.curlExit);
        if (c.curlExit == 0) {
            EXPECT_EQ(std::string(buffer, got), "secure page");
            // nginx writes the line once the reply is sent, which may be
            // after curl has read it.
            const std::string line = "GET /page.html HTTP/1.1 200 .";
            for (int tries = 0; tries < 500 && server.access_log().find(line) == std::string::npos;
                 ++tries)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_NE(server.access_log().find(line), std::string::npos) << server.access_log();
        }
    }
}

} // namespace
} // namespace tamrix::test
