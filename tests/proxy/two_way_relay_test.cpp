// The relay between a tunnel's client and server once the client has ended
// its sending half: the server's answer still comes through, however late,
// as long as its bytes keep coming; a server that stays silent, or a client
// that has hung up, ends the tunnel.
#include <array>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <thread>

#include "base/unique_fd.h"
#include "proxy/two_way_relay.h"
#include "proxy_fixture.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;

constexpr auto GRACE = 300ms;
// Only the grace, a hang-up or the sides' ends may end these relays.
constexpr auto IDLE = 10min;
constexpr auto NO_GRACE = IDLE;
// Keeps a relay that does not end from holding the test up for good.
constexpr auto HANG_BOUND = 5s;

struct Pair {
    Pair()
    {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        near = UniqueFd(ends[0]);
        far = UniqueFd(ends[1]);
    }

    UniqueFd near; // the relay's
    UniqueFd far; // the peer's
};

// relay_both_ways between two socket pairs on a thread of its own.
class Relay {
public:
    explicit Relay(std::chrono::milliseconds grace)
    {
        ended = std::async(std::launch::async, [this, grace] {
            relay_both_ways(client.near.get(), server.near.get(), RelayBuffer { up, 0 },
                RelayBuffer { down, 0 }, RelayLimits { IDLE, grace });
        });
    }

    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;
    Relay(Relay&&) = delete;
    Relay& operator=(Relay&&) = delete;

    ~Relay()
    {
        // A relay that is still running ends once both peers have gone.
        client.far.reset();
        server.far.reset();
        ended.wait();
    }

    bool ends_within(std::chrono::milliseconds wait) const
    {
        return ended.wait_for(wait) == std::future_status::ready;
    }

    Pair client;
    Pair server;

private:
    std::array<char, 4096> up {};
    std::array<char, 4096> down {};
    std::future<void> ended;
};

TEST(ProxyTwoWayRelay, ASilentServerAfterTheClientsEndEndsTheTunnel)
{
    Relay relay(GRACE);
    shutdown(relay.client.far.get(), SHUT_WR);
    EXPECT_TRUE(relay.ends_within(HANG_BOUND)) << "still relaying for a client that has ended";
}

TEST(ProxyTwoWayRelay, EachByteFromTheServerRestartsTheGrace)
{
    Relay relay(GRACE);
    shutdown(relay.client.far.get(), SHUT_WR);
    // Pieces of the answer come further apart than nothing but the grace
    // allows, and all of them, taken together, take longer.
    const std::string answer = "answered";
    for (const char piece : answer) {
        std::this_thread::sleep_for(GRACE / 3);
        ASSERT_EQ(send(relay.server.far.get(), &piece, 1, MSG_NOSIGNAL), 1);
    }
    shutdown(relay.server.far.get(), SHUT_WR);
    EXPECT_EQ(test::read_until_closed(relay.client.far.get()), answer);
    EXPECT_TRUE(relay.ends_within(HANG_BOUND));
}

// No grace would end this relay: only the hang-up itself says the client has
// gone.
TEST(ProxyTwoWayRelay, AClientThatHangsUpEndsTheTunnel)
{
    Relay relay(NO_GRACE);
    const std::string request = "request";
    ASSERT_EQ(send(relay.client.far.get(), request.data(), request.size(), MSG_NOSIGNAL),
        static_cast<ssize_t>(request.size()));
    relay.client.far.reset();
    EXPECT_EQ(test::read_until_closed(relay.server.far.get()), request);
    EXPECT_TRUE(relay.ends_within(HANG_BOUND));
}

} // namespace
} // namespace tamrix
