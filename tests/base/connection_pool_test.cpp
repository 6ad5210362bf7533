// The run's kept connections: reused per server, newest first, never more
// than the limit per server, and never one the server has closed.
#include <chrono>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "base/connection_pool.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;

// Both ends of a connected stream: the pool keeps ours, the test plays the server.
struct Pair {
    Pair()
    {
        int ends[2] = { -1, -1 };
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        ours = UniqueFd(ends[0]);
        server = UniqueFd(ends[1]);
    }

    KeptConnection kept()
    {
        KeptConnection connection;
        connection.socket = std::move(ours);
        return connection;
    }

    UniqueFd ours;
    UniqueFd server;
};

// A transport that says whether received bytes wait inside it.
class FakeTransport : public Transport {
public:
    explicit FakeTransport(bool buffered)
        : holding(buffered)
    { }

    ssize_t receive(char*, std::size_t) override { return 0; }

    ssize_t send(const char*, std::size_t size) override { return static_cast<ssize_t>(size); }

    bool has_buffered_bytes() const override { return holding; }

private:
    bool holding;
};

TEST(ConnectionPool, ReusesByServerNewestFirst)
{
    ConnectionPool pool(4);
    Pair first, second, other;
    const int firstFd = first.ours.get();
    const int secondFd = second.ours.get();
    pool.put("http://a:80", first.kept());
    pool.put("http://a:80", second.kept());
    pool.put("http://b:80", other.kept());
    EXPECT_EQ(pool.idle(), 3u);

    auto taken = pool.take("http://a:80");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->socket.get(), secondFd);
    taken = pool.take("http://a:80");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->socket.get(), firstFd);
    EXPECT_FALSE(pool.take("http://a:80"));
    EXPECT_FALSE(pool.take("http://c:80"));
    EXPECT_EQ(pool.idle(), 1u);
}

TEST(ConnectionPool, KeepsAtMostTheLimitPerServer)
{
    ConnectionPool pool(2);
    std::vector<Pair> pairs(4);
    for (Pair& pair : pairs)
        pool.put("http://a:80", pair.kept());
    pool.put("http://b:80", Pair().kept());
    EXPECT_EQ(pool.idle(), 3u);
    // The ones beyond the limit were closed: their server sees the end.
    char byte = 0;
    EXPECT_EQ(recv(pairs[2].server.get(), &byte, 1, MSG_DONTWAIT), 0);
    EXPECT_EQ(recv(pairs[3].server.get(), &byte, 1, MSG_DONTWAIT), 0);
    EXPECT_EQ(recv(pairs[0].server.get(), &byte, 1, MSG_DONTWAIT), -1);
}

TEST(ConnectionPool, DropsWhatTheServerClosedOrSentOrWhatSatTooLong)
{
    struct Case {
        const char* name;
        void (*server)(Pair&);
        bool buffered;
        bool fit;
    };

    const Case cases[] = {
        { "open and quiet", [](Pair&) {}, false, true },
        { "closed by the server", [](Pair& pair) { pair.server.reset(); }, false, false },
        { "half closed by the server", [](Pair& pair) { shutdown(pair.server.get(), SHUT_WR); },
            false, false },
        { "bytes nobody asked for",
            [](Pair& pair) { EXPECT_EQ(send(pair.server.get(), "x", 1, 0), 1); }, false, false },
        { "bytes waiting inside the transport", [](Pair&) {}, true, false },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ConnectionPool pool(2);
        Pair pair;
        KeptConnection kept = pair.kept();
        kept.transport = std::make_unique<FakeTransport>(row.buffered);
        pool.put("k", std::move(kept));
        row.server(pair);
        EXPECT_EQ(pool.take("k").has_value(), row.fit);
        EXPECT_EQ(pool.idle(), 0u);
    }

    ConnectionPool shortLived(2, 50ms);
    Pair pair;
    shortLived.put("k", pair.kept());
    std::this_thread::sleep_for(80ms);
    EXPECT_FALSE(shortLived.take("k"));
}

TEST(ConnectionPool, CloseAllEndsEveryIdleConnection)
{
    ConnectionPool pool(2);
    Pair one, two;
    pool.put("a", one.kept());
    pool.put("b", two.kept());
    pool.close_all();
    EXPECT_EQ(pool.idle(), 0u);
    char byte = 0;
    EXPECT_EQ(recv(one.server.get(), &byte, 1, MSG_DONTWAIT), 0);
    EXPECT_EQ(recv(two.server.get(), &byte, 1, MSG_DONTWAIT), 0);
}

TEST(ConnectionPool, ThreadsShareItSafely)
{
    ConnectionPool pool(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pool, t] {
            const std::string key = t % 2 ? "a" : "b";
            for (int i = 0; i < 200; ++i) {
                std::optional<KeptConnection> kept = pool.take(key);
                if (kept) {
                    pool.put(key, std::move(*kept));
                } else {
                    Pair pair;
                    pool.put(key, pair.kept());
                    // The server end stays open in the pair until here; once
                    // it closes, the next take drops the connection.
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_LE(pool.idle(), 16u);
}

} // namespace
} // namespace tamrix
