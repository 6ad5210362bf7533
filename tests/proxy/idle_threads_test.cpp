#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

#include "proxy/idle_threads.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;

// A connection goes only to a thread that waits; never into a queue where no
// thread would take it.
TEST(ProxyIdleThreads, ConnectionsGoOnlyToWaitingThreads)
{
    IdleThreads idle;
    auto first = std::make_shared<ProxyConnection>();
    EXPECT_FALSE(idle.offer(first));
    EXPECT_NE(first, nullptr) << "a refused connection stays with the caller";

    auto taken = std::async(std::launch::async, [&idle] { return idle.next(5s); });
    while (idle.waiting() == 0)
        std::this_thread::sleep_for(1ms);
    ProxyConnection* const handed = first.get();
    EXPECT_TRUE(idle.offer(first));
    EXPECT_EQ(taken.get().get(), handed);

    // One waiter takes one connection: a second offer finds no one.
    auto waiter = std::async(std::launch::async, [&idle] { return idle.next(5s); });
    while (idle.waiting() == 0)
        std::this_thread::sleep_for(1ms);
    auto second = std::make_shared<ProxyConnection>();
    auto third = std::make_shared<ProxyConnection>();
    EXPECT_TRUE(idle.offer(second));
    EXPECT_FALSE(idle.offer(third));
    EXPECT_NE(waiter.get(), nullptr);
}

TEST(ProxyIdleThreads, WaitEndsEmptyHanded)
{
    IdleThreads idle;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(idle.next(50ms), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
    EXPECT_EQ(idle.waiting(), 0u);
}

} // namespace
} // namespace tamrix
