// The proxy in a process of its own under a low descriptor limit: whatever
// holds the descriptors (clients slow with their head, tunnels that have gone
// quiet), a new client is still served, because the connection that has
// waited longest is cut off to make room.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "limited_proxy.h"
#include "proxy/tunnel.h"
#include "proxy_fixture.h"
#include "support/loopback_port.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string OK_REPLY = "HTTP/1.0 200 OK\r\n\r\nanswer";

// Without room made, a new client waits for ever or gets a 504 page; the
// bound leaves room for a sanitizer build on a busy machine.
constexpr auto ANSWER_BOUND = 5s;

// A server on 127.0.0.1 that takes connections and never reads or answers.
class SilentServer {
public:
    SilentServer()
    {
        sockaddr_in address = test::loopback_address(0);
        socklen_t size = sizeof address;
        listening = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!listening.valid()
            || bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address)
                != 0
            || listen(listening.get(), 4096) != 0
            || getsockname(listening.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
            return;
        }
        boundPort = ntohs(address.sin_port);
    }

    std::uint16_t port() const { return boundPort; }

    // Accepts and holds connections until none has come for a quiet spell
    // (or deadline passes).
    void hold_until_quiet(std::chrono::milliseconds quiet, Clock::time_point deadline)
    {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd ready { listening.get(), POLLIN, 0 };
            if (left.count() <= 0
                || poll(&ready, 1, static_cast<int>(std::min(left, quiet).count())) <= 0)
                return;
            UniqueFd accepted(accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (accepted.valid())
                held.push_back(std::move(accepted));
        }
    }

private:
    UniqueFd listening;
    std::uint16_t boundPort = 0;
    std::vector<UniqueFd> held;
};

// Clients that each open a connection to the proxy at port and send head,
// all at once; those that cannot connect fail the test.
std::vector<UniqueFd> send_heads(std::uint16_t port, std::size_t count, const std::string& head)
{
    std::vector<UniqueFd> clients;
    for (std::size_t i = 0; i < count; ++i) {
        clients.push_back(test::connect_without_waiting(port));
        EXPECT_TRUE(clients.back().valid()) << std::strerror(errno);
    }
    test::wait_connected(clients, Clock::now() + 5s);
    for (const UniqueFd& client : clients)
        send(client.get(), head.data(), head.size(), MSG_NOSIGNAL);
    return clients;
}

// Three new clients, one after another, each get their origin's answer.
void expect_new_clients_served(std::uint16_t proxyPort)
{
    test::LoopbackServer origin({ test::ScriptedReply { OK_REPLY },
        test::ScriptedReply { OK_REPLY }, test::ScriptedReply { OK_REPLY } });
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(test::ask_within(
                      proxyPort, "GET " + origin.url("/new") + " HTTP/1.0\r\n\r\n", ANSWER_BOUND),
            OK_REPLY);
    }
}

// Bursts of clients that stop in the middle of their head: room is made for
// new clients that are forwarded, so each of them can open its server's
// socket too, whether the slow ones hold one descriptor each (a tunnel's head
// is read before its target is reached) or two (a forwarded request's).
TEST(ProxyDescriptorPressure, NewClientsAfterBurstsOfSlowHeads)
{
    constexpr int PROXY_DESCRIPTORS = 256;
    // Enough to fill the descriptors and go on cutting off the oldest, but
    // not so many that every early (low-numbered) one has been cut off.
    constexpr std::size_t SLOW_CLIENTS = 340;
    const test::DescriptorRoom room(SLOW_CLIENTS + 256);
    if (!room.enough)
        GTEST_SKIP() << "this process may not open " << SLOW_CLIENTS + 256 << " descriptors";

    struct Case {
        const char* name;
        std::string slowHead;
    };

    SilentServer silent;
    const Case cases[] = {
        { "tunnels", "CONNECT h.invalid:443 HTTP/1.1\r\nX-Slow: " },
        { "forwarded",
            "GET http://127.0.0.1:" + std::to_string(silent.port()) + "/ HTTP/1.0\r\nX-Slow: " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        std::filesystem::create_directories(dir.path() / "data");
        std::filesystem::create_directories(dir.path() / "run");
        const test::LimitedProxy proxy(PROXY_DESCRIPTORS, dir.path() / "data", dir.path() / "run");
        ASSERT_TRUE(proxy.listening());
        const std::vector<UniqueFd> slow = send_heads(proxy.port(), SLOW_CLIENTS, c.slowHead);
        EXPECT_TRUE(proxy.wait_until_accepted(10s)) << "the burst was not taken in";

        expect_new_clients_served(proxy.port());
    }
}

// Tunnels to a server that never reads or answers, more than the proxy's
// descriptors can hold: whether their clients hang up at once or stay silent,
// the quiet tunnels make room, and new clients are served.
TEST(ProxyDescriptorPressure, QuietTunnelsMakeRoomForNewClients)
{
    constexpr int PROXY_DESCRIPTORS = 128;
    constexpr std::size_t TUNNELS = 100;
    const test::DescriptorRoom room(2 * TUNNELS + 256);
    if (!room.enough)
        GTEST_SKIP() << "this process may not open " << 2 * TUNNELS + 256 << " descriptors";

    for (const bool clientsHangUp : { true, false }) {
        SCOPED_TRACE(clientsHangUp ? "clients hang up at once" : "clients stay silent");
        SilentServer silent;
        test::TempDir dir;
        std::filesystem::create_directories(dir.path() / "data");
        std::filesystem::create_directories(dir.path() / "run");
        const test::LimitedProxy proxy(PROXY_DESCRIPTORS, dir.path() / "data", dir.path() / "run",
            std::to_string(silent.port()));
        ASSERT_TRUE(proxy.listening());
        const std::string head = "CONNECT 127.0.0.1:" + std::to_string(silent.port())
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        std::vector<UniqueFd> clients = send_heads(proxy.port(), TUNNELS, head);
        if (clientsHangUp) {
            // Each goes once its tunnel is there (or it was cut off): the
            // proxy has nothing left to send that would reset it.
            const auto by = Clock::now() + ANSWER_BOUND;
            for (const UniqueFd& client : clients) {
                pollfd ready { client.get(), POLLIN, 0 };
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(by - Clock::now());
                poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
                char answer[TUNNEL_ESTABLISHED.size()];
                recv(client.get(), answer, sizeof answer, MSG_DONTWAIT);
            }
            clients.clear();
        }
        // The burst has been taken in once no more tunnels reach the server.
        silent.hold_until_quiet(200ms, Clock::now() + ANSWER_BOUND);

        expect_new_clients_served(proxy.port());
    }
}

} // namespace
} // namespace tamrix
