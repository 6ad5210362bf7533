// Clients that send their request head slowly: the head deadline covers the
// header lines that forwarding reads, not only the request line, and when
// descriptors run short the client waiting longest for its head is cut off
// so that new clients are still served.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "limited_proxy.h"
#include "one_connection.h"
#include "proxy/connection.h"
#include "proxy/head_readers.h"
#include "proxy_fixture.h"
#include "support/loopback_port.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string OK_REPLY = "HTTP/1.0 200 OK\r\n\r\nanswer";

using test::OneConnection;
using test::SocketPair;

// True when the peer of socket has closed or shut it down, within wait.
bool sees_end(int socket, std::chrono::milliseconds wait)
{
    pollfd ready { socket, POLLIN, 0 };
    if (poll(&ready, 1, static_cast<int>(wait.count())) <= 0)
        return false;
    char byte = 0;
    return recv(socket, &byte, 1, MSG_DONTWAIT) == 0;
}

// True when the peer closes within wait, after whatever it sent first.
bool closes_within(int socket, std::chrono::milliseconds wait)
{
    const auto deadline = Clock::now() + wait;
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready { socket, POLLIN, 0 };
        if (left.count() < 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[4096];
        const ssize_t got = recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0)
            return true;
        if (got < 0 && errno != EAGAIN && errno != EINTR)
            return true; // reset: ended too
    }
}

TEST(ProxyHeadReaders, CutsOffTheOldestThatStillReads)
{
    HeadReaders readers;
    SocketPair first;
    SocketPair second;
    SocketPair third;
    HeadReaders::Entry a;
    HeadReaders::Entry b;
    HeadReaders::Entry c;
    ASSERT_TRUE(readers.enter(a, first.near.get()));
    ASSERT_TRUE(readers.enter(b, second.near.get()));
    ASSERT_TRUE(readers.enter(c, third.near.get()));
    EXPECT_EQ(readers.size(), 3U);

    EXPECT_TRUE(readers.cut_off_oldest());
    EXPECT_TRUE(a.cut_off());
    EXPECT_TRUE(sees_end(first.far.get(), 1000ms));
    // b has read its head meanwhile: c is next, and b's socket is left alone.
    b.leave();
    EXPECT_TRUE(readers.cut_off_oldest());
    EXPECT_TRUE(c.cut_off());
    EXPECT_FALSE(b.cut_off());
    EXPECT_TRUE(sees_end(third.far.get(), 1000ms));
    EXPECT_FALSE(sees_end(second.far.get(), 0ms));
    EXPECT_FALSE(readers.cut_off_oldest());
    EXPECT_EQ(readers.size(), 0U);
    a.leave(); // after a cut-off, leaving is harmless
}

// A tunnel or forwarded request that has gone quiet goes before a client that
// has only just come for its head, and a relay that moves bytes stays.
TEST(ProxyHeadReaders, QuietRelaysGoBeforeNewHeadReaders)
{
    HeadReaders readers;
    SocketPair quietClient;
    SocketPair quietServer;
    SocketPair busyClient;
    SocketPair busyServer;
    SocketPair newcomer;
    HeadReaders::Entry quiet;
    HeadReaders::Entry busy;
    HeadReaders::Entry fresh;
    ASSERT_TRUE(readers.enter(quiet, quietClient.near.get()));
    ASSERT_TRUE(readers.enter(busy, busyClient.near.get()));
    quiet.leave();
    quiet.relaying(quietServer.near.get());
    busy.leave();
    busy.relaying(busyServer.near.get());
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(readers.enter(fresh, newcomer.near.get()));
    busy.moved();
    EXPECT_EQ(readers.size(), 1U);
    EXPECT_EQ(readers.relays(), 2U);

    EXPECT_TRUE(readers.cut_off_oldest());
    EXPECT_TRUE(quiet.cut_off());
    EXPECT_TRUE(sees_end(quietClient.far.get(), 1000ms));
    EXPECT_TRUE(sees_end(quietServer.far.get(), 1000ms));
    EXPECT_TRUE(readers.cut_off_oldest());
    EXPECT_TRUE(fresh.cut_off());
    EXPECT_TRUE(readers.cut_off_oldest());
    EXPECT_TRUE(busy.cut_off());
    EXPECT_FALSE(readers.cut_off_oldest());
    EXPECT_EQ(readers.relays(), 0U);
}

TEST(ProxyRequestHead, DeadlineCoversTheHeaderLinesOfAForwardedRequest)
{
    for (const char* method : { "POST ", "GET " }) {
        SCOPED_TRACE(method);
        test::LoopbackServer origin({ test::ScriptedReply { OK_REPLY } });
        const auto started = Clock::now();
        OneConnection connection(500ms);
        connection.send_text(method + origin.url("/slow") + " HTTP/1.0\r\nX-Slow: ");
        // A byte every 100 ms keeps each receive busy, never the whole head.
        while (!connection.ends_within(100ms) && Clock::now() - started < 4s)
            connection.send_text("x");
        EXPECT_TRUE(connection.ends_within(0ms)) << "the connection outlived its head deadline";
        EXPECT_LT(Clock::now() - started, 2s);
        // Given up: no answer is relayed to a client that never finished.
        EXPECT_EQ(test::read_until_closed(connection.client().get()), "");
    }
}

TEST(ProxyRequestHead, ASlowAnswerAfterAQuickHeadStillArrives)
{
    test::ScriptedReply slow { OK_REPLY };
    slow.delayBeforeSend = 800ms;
    test::LoopbackServer origin({ slow });
    OneConnection connection(300ms);
    connection.send_text("GET " + origin.url("/x") + " HTTP/1.0\r\nA: b\r\n\r\n");
    EXPECT_EQ(test::read_until_closed(connection.client().get()), OK_REPLY);
    ASSERT_EQ(origin.requests().size(), 1U);
    EXPECT_EQ(origin.requests()[0], "GET /x HTTP/1.0\r\nA: b\r\n\r\n");
}

// Several hundred clients that stop in the middle of their request head,
// against a proxy whose process may open 256 descriptors: a normal client
// is still answered within seconds, because the oldest slow ones are cut off.
TEST(ProxyRequestHead, SlowClientsCannotUseUpTheDescriptors)
{
    constexpr int PROXY_DESCRIPTORS = 256;
    constexpr std::size_t SLOW_CLIENTS = 400;
    const test::DescriptorRoom room(SLOW_CLIENTS + 256);
    if (!room.enough)
        GTEST_SKIP() << "this process may not open " << SLOW_CLIENTS + 256 << " descriptors";

    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "data/h.invalid");
    std::filesystem::create_directories(dir.path() / "run");
    test::mark_as_stored(
        dir.write("data/h.invalid/page.html", "served at once"), "http://h.invalid/page.html");
    // An origin that takes connections into its queue and never answers:
    // each slow forwarded request holds a client and a server descriptor.
    UniqueFd origin(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in originAddress = test::loopback_address(0);
    ASSERT_EQ(
        bind(origin.get(), reinterpret_cast<const sockaddr*>(&originAddress), sizeof originAddress),
        0);
    ASSERT_EQ(listen(origin.get(), 4096), 0);
    socklen_t size = sizeof originAddress;
    getsockname(origin.get(), reinterpret_cast<sockaddr*>(&originAddress), &size);
    const std::string slowHead = "GET http://127.0.0.1:"
        + std::to_string(ntohs(originAddress.sin_port)) + "/slow HTTP/1.0\r\nX-Slow: ";

    test::LimitedProxy proxy(PROXY_DESCRIPTORS, dir.path() / "data", dir.path() / "run");
    ASSERT_TRUE(proxy.listening()) << proxy.errors();
    const std::uint16_t port = proxy.port();

    std::vector<UniqueFd> slow;
    for (std::size_t i = 0; i < SLOW_CLIENTS; ++i) {
        slow.push_back(test::connect_without_waiting(port));
        ASSERT_TRUE(slow.back().valid()) << std::strerror(errno);
    }
    const std::size_t connected = test::wait_connected(slow, Clock::now() + 5s);
    for (const UniqueFd& client : slow)
        send(client.get(), slowHead.data(), slowHead.size(), MSG_NOSIGNAL);
    // The slow ones are all older than the normal clients that follow.
    EXPECT_TRUE(proxy.wait_until_accepted(10s)) << connected << " slow clients connected";

    // Without the cut the slow clients would hold every descriptor for their
    // whole 60 s head limit; the bound leaves room for a sanitizer build on a
    // busy machine.
    constexpr auto ANSWER_BOUND = 5s;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto asked = Clock::now();
        const UniqueFd client = test::connect_without_waiting(port);
        ASSERT_TRUE(client.valid());
        std::vector<UniqueFd> one;
        one.push_back(UniqueFd(dup(client.get())));
        ASSERT_EQ(test::wait_connected(one, asked + ANSWER_BOUND), 1U)
            << connected << " slow clients connected";
        const int flags = fcntl(client.get(), F_GETFL);
        fcntl(client.get(), F_SETFL, flags & ~O_NONBLOCK);
        const std::string request = "GET http://h.invalid/page.html HTTP/1.0\r\n\r\n";
        send(client.get(), request.data(), request.size(), MSG_NOSIGNAL);
        pollfd ready { client.get(), POLLIN, 0 };
        ASSERT_EQ(
            poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(ANSWER_BOUND).count())), 1)
            << "no answer in time; " << connected << " slow clients connected";
        const std::string reply = test::read_until_closed(client.get());
        EXPECT_LT(Clock::now() - asked, ANSWER_BOUND);
        EXPECT_TRUE(reply.starts_with("HTTP/1.0 200 Local file served\r\n")) << reply;
        EXPECT_TRUE(reply.ends_with("\r\n\r\nserved at once")) << reply;
    }
    // The room was made at the expense of the oldest slow clients. On a
    // loaded machine the oldest one's thread may run only after the others
    // have taken every descriptor: it finds none for its server socket and
    // has the 504 page before its end. That too is an end.
    EXPECT_TRUE(closes_within(slow.front().get(), 1000ms));
    EXPECT_TRUE(proxy.running()) << "the proxy must still run";
}

} // namespace
} // namespace tamrix
