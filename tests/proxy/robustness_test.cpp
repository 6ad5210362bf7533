// Junk, oversized lines and clients that go away: the proxy answers or
// closes each, keeps serving others, and leaks neither threads nor fds.
#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "proxy/connection.h"
#include "proxy/idle_threads.h"
#include "proxy_fixture.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// The requests of client number i; none names a host that can be looked up.
std::string junk_request(std::size_t i, std::mt19937& random)
{
    switch (i % 6) {
    case 0: {
        std::string bytes(1 + random() % 3000, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        return bytes;
    }
    case 1:
        return "GET http://long.invalid/" + std::string(20'000, 'a'); // no line end
    case 2:
        return std::string(20'000, ' ') + "\r\n\r\n";
    case 3:
        return "GET http://h.invalid/x HTTP/1.0\r\n" + std::string(10'000, 'H') + "\r\n\r\n";
    case 4:
        return "\r\n\r\n\r\n";
    default:
        return "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"s; // a TLS hello's start
    }
}

void run_client(std::uint16_t port, std::size_t first, std::size_t count)
{
    std::mt19937 random(static_cast<std::uint32_t>(first));
    for (std::size_t i = first; i < first + count; ++i) {
        const std::string request = junk_request(i, random);
        const UniqueFd client = test::connect_loopback(port);
        if (!client.valid())
            return;
        if (i % 4 == 3) {
            // Half of it, then gone without reading.
            send(client.get(), request.data(), request.size() / 2, MSG_NOSIGNAL);
            continue;
        }
        send(client.get(), request.data(), request.size(), MSG_NOSIGNAL);
        if (i % 2 == 0)
            shutdown(client.get(), SHUT_WR);
        test::read_until_closed(client.get());
    }
}

TEST(ProxyRobustness, JunkFromManyClients)
{
    test::ProxyFixture proxy;
    proxy.store("h.invalid/ok", "still served");
    proxy.start();
    const std::size_t fdsBefore = test::open_fd_count();

    constexpr std::size_t CLIENTS = 4;
    constexpr std::size_t EACH = 50;
    std::vector<std::thread> clients;
    for (std::size_t c = 0; c < CLIENTS; ++c)
        clients.emplace_back(run_client, proxy.port(), c * EACH, EACH);
    for (std::thread& client : clients)
        client.join();

    EXPECT_TRUE(test::wait_until_open_at_most()) << proxy_connections_open() << " still open";
    // A connection thread that waits for its next connection may still hold
    // its name lookup's socket; it lets go when the thread ends.
    const auto deadline = std::chrono::steady_clock::now() + IDLE_THREAD_WAIT + 5s;
    while (test::open_fd_count() > fdsBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(test::open_fd_count(), fdsBefore);
    const std::string reply = proxy.ask("GET http://h.invalid/ok HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(reply.ends_with("\r\n\r\nstill served")) << reply;
}

TEST(ProxyRobustness, StalledClientDoesNotHoldUpOthers)
{
    test::ProxyFixture proxy;
    proxy.store("h.invalid/ok", "still served");
    proxy.start();
    const UniqueFd stalled = test::connect_loopback(proxy.port());
    ASSERT_EQ(send(stalled.get(), "GET http://stalled.invalid/", 27, MSG_NOSIGNAL), 27);
    for (int i = 0; i < 3; ++i) {
        const std::string reply = proxy.ask("GET http://h.invalid/ok HTTP/1.0\r\n\r\n");
        EXPECT_TRUE(reply.ends_with("\r\n\r\nstill served")) << reply;
    }
    // The answered ones end; the stalled one is still waiting for its line.
    EXPECT_TRUE(test::wait_until_open_at_most(1));
    EXPECT_EQ(proxy_connections_open(), 1U);
}

} // namespace
} // namespace tamrix
