// When the next request to a server may start: gaps scattered around the wait
// per server, holds that only lengthen, and a table of servers that forgets
// the ones met long ago. The clock is the test's, the random source fixed.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "retrieval/request_pacing.h"

namespace tamrix {
namespace {

using Clock = RequestPacing::Clock;
using std::chrono::milliseconds;

constexpr milliseconds WAIT { 1000 };
const Clock::time_point T0 = Clock::time_point() + std::chrono::hours(1);

RequestPacing::Random fixed(double value)
{
    return [value] {
        return value;
    };
}

TEST(RequestPacing, OffStartsEveryRequestAtOnce)
{
    RequestPacing pacing(milliseconds(0), fixed(0.5));
    pacing.hold("a", T0 + std::chrono::minutes(5));
    for (int i = 0; i < 3; ++i) {
        const Clock::time_point now = T0 + milliseconds(i);
        EXPECT_EQ(pacing.reserve("a", now), now);
    }
    EXPECT_FALSE(pacing.held_until("a", T0));
    EXPECT_EQ(pacing.size(), 0u);
}

TEST(RequestPacing, GapsToOneServerScatterBetweenHalfAndOneAndAHalfWaits)
{
    struct Case {
        double random;
        milliseconds gap;
    };

    const Case cases[] = {
        { 0.0, milliseconds(500) },
        { 0.5, milliseconds(1000) },
        { 0.999, milliseconds(1499) },
        // A source that strays is held inside the range.
        { -3.0, milliseconds(500) },
        { 7.0, milliseconds(1500) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.random);
        RequestPacing pacing(WAIT, fixed(c.random));
        // The first request starts at once; the ones asked for at the same
        // moment line up a gap apart.
        Clock::time_point previous = pacing.reserve("host:80", T0);
        EXPECT_EQ(previous, T0);
        for (int i = 0; i < 3; ++i) {
            const Clock::time_point start = pacing.reserve("host:80", T0);
            const auto gap = start - previous;
            EXPECT_GE(gap, c.gap - milliseconds(1));
            EXPECT_LE(gap, c.gap + milliseconds(1));
            EXPECT_GE(gap, WAIT / 2);
            EXPECT_LE(gap, WAIT * 3 / 2);
            previous = start;
        }
    }
}

TEST(RequestPacing, TheSystemsRandomGapsStayInTheRange)
{
    // The default source, and the one an empty source is replaced by.
    for (const bool given : { false, true }) {
        SCOPED_TRACE(given ? "empty source" : "default source");
        RequestPacing pacing = given ? RequestPacing(WAIT, nullptr) : RequestPacing(WAIT);
        Clock::time_point previous = pacing.reserve("a", T0);
        for (int i = 0; i < 200; ++i) {
            const Clock::time_point start = pacing.reserve("a", T0);
            EXPECT_GE(start - previous, WAIT / 2);
            EXPECT_LT(start - previous, WAIT * 3 / 2);
            previous = start;
        }
    }
}

TEST(RequestPacing, ServersDoNotHoldEachOtherUp)
{
    RequestPacing pacing(WAIT, fixed(0.5));
    EXPECT_EQ(pacing.reserve("a", T0), T0);
    EXPECT_EQ(pacing.reserve("b", T0), T0);
    pacing.hold("c", T0 + std::chrono::minutes(1));
    EXPECT_EQ(pacing.reserve("b:8080", T0), T0);
    EXPECT_EQ(pacing.reserve("a", T0), T0 + WAIT);
    EXPECT_EQ(pacing.reserve("b", T0 + milliseconds(10)), T0 + WAIT);
}

TEST(RequestPacing, ARequestAfterALongIdleStartsAtOnce)
{
    RequestPacing pacing(WAIT, fixed(0.999));
    pacing.reserve("a", T0);
    const Clock::time_point later = T0 + std::chrono::minutes(10);
    EXPECT_EQ(pacing.reserve("a", later), later);
    // Within the gap the wait counts from the last start, not from now.
    EXPECT_GT(pacing.reserve("a", later + milliseconds(100)), later + WAIT);
}

TEST(RequestPacing, HoldsOnlyLengthen)
{
    RequestPacing pacing(WAIT, fixed(0.5));
    const Clock::time_point until = T0 + std::chrono::seconds(120);
    EXPECT_FALSE(pacing.held_until("a", T0));

    // A hold on a server not met yet, and one shorter afterwards.
    pacing.hold("a", until);
    pacing.hold("a", T0 + std::chrono::seconds(5));
    EXPECT_EQ(pacing.held_until("a", T0), until);
    EXPECT_EQ(pacing.reserve("a", T0), until);
    // The gap counts from the held start.
    EXPECT_EQ(pacing.reserve("a", T0), until + WAIT);

    // On a server already paced, a hold shorter than its next gap changes
    // nothing, a longer one moves it.
    EXPECT_EQ(pacing.reserve("b", T0), T0);
    pacing.hold("b", T0 + milliseconds(200));
    EXPECT_EQ(pacing.reserve("b", T0), T0 + WAIT);
    pacing.hold("b", until);
    pacing.hold("b", T0);
    EXPECT_EQ(pacing.reserve("b", T0), until);

    // Once passed, a hold is no longer reported and no longer holds.
    EXPECT_FALSE(pacing.held_until("a", until));
    const Clock::time_point after = until + std::chrono::minutes(1);
    EXPECT_EQ(pacing.reserve("a", after), after);
}

TEST(RequestPacing, ServersMetLongAgoAreForgotten)
{
    // One new server every 10 ms, each gap at most 1.5 waits: only the last
    // few dozen can still hold a request up, whatever the run's length.
    const milliseconds wait(100);
    RequestPacing pacing(wait, fixed(0.999));
    std::size_t most = 0;
    Clock::time_point now = T0;
    for (int i = 0; i < 100000; ++i) {
        now = T0 + milliseconds(10) * i;
        ASSERT_EQ(pacing.reserve("host" + std::to_string(i), now), now);
        most = std::max(most, pacing.size());
    }
    EXPECT_LT(most, 1000u);

    // A server still within its gap is remembered, and one forgotten starts at once.
    EXPECT_GT(pacing.reserve("host99999", now), now);
    EXPECT_EQ(pacing.reserve("host0", now), now);

    // A hold keeps its server however many others come and go.
    pacing.hold("held", now + std::chrono::hours(1));
    for (int i = 0; i < 10000; ++i)
        pacing.reserve(
            "other" + std::to_string(i), now + std::chrono::seconds(10) + milliseconds(i));
    EXPECT_TRUE(pacing.held_until("held", now + std::chrono::minutes(1)));
}

TEST(RequestPacing, ThreadsReservingForOneServerGetStartsAGapApart)
{
    RequestPacing pacing(WAIT, fixed(0.0));
    constexpr int THREADS = 4;
    constexpr int EACH = 50;
    std::mutex mutex;
    std::vector<Clock::time_point> starts;
    std::vector<std::thread> threads;
    threads.reserve(THREADS);
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&pacing, &mutex, &starts, t] {
            for (int i = 0; i < EACH; ++i) {
                const Clock::time_point start
                    = pacing.reserve("one", T0 + milliseconds(t * 7 + i * 3));
                // Another server alongside, so the table changes under the others too.
                pacing.reserve("own" + std::to_string(t), T0);
                const std::lock_guard lock(mutex);
                starts.push_back(start);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    ASSERT_EQ(starts.size(), static_cast<std::size_t>(THREADS * EACH));
    std::sort(starts.begin(), starts.end());
    for (std::size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(starts[i] - starts[i - 1], WAIT / 2) << "start " << i;
}

} // namespace
} // namespace tamrix
