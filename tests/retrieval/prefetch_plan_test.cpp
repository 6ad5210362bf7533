// Which queue entries are fetched ahead of the worker, without threads: the
// limits per connection, the window's walk over the queue with its stored
// files that must wait for an earlier one, and the window following the
// worker or losing its place.
#include <algorithm>
#include <cstddef>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "retrieval/prefetch_plan.h"

namespace tamrix {
namespace {

TEST(PrefetchLimits, FollowConnectionsPacingAndKeptConnections)
{
    struct Case {
        std::size_t connections;
        bool paced;
        bool kept;
        std::size_t flight;
        std::size_t widest;
    };

    const Case cases[] = {
        { 2, false, false, 2, 8 },
        { 6, false, false, 6, 24 },
        // Requests behind the one read on each kept connection, and one more waiting.
        { 2, false, true, 6, 8 },
        { 6, false, true, 18, 24 },
        // Under pacing the waiting ones hold no thread; pacing decides over kept connections.
        { 2, true, false, 8, 10 },
        { 6, true, true, 24, 30 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            testing::Message() << c.connections << " paced " << c.paced << " kept " << c.kept);
        const PrefetchLimits limits = prefetch_limits(c.connections, c.paced, c.kept);
        EXPECT_EQ(limits.flight, c.flight);
        EXPECT_EQ(limits.widest, c.widest);
    }
}

TEST(PrefetchPlan, OnOneWayIsTheSameFileOrAFolderOnItsWay)
{
    struct Case {
        const char* one;
        const char* other;
        bool expected;
    };

    const Case cases[] = {
        { "/d/h/a.html", "/d/h/a.html", true },
        { "/d/h/a", "/d/h/a/b.html", true },
        { "/d/h", "/d/h/a/b.html", true },
        { "/d/h/a", "/d/h/ab", false }, // a longer name, no folder
        { "/d/h/a.html", "/d/h/b.html", false },
        { "/d/h/a/x", "/d/h/b/x", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.one << " " << c.other);
        EXPECT_EQ(on_one_way(c.one, c.other), c.expected);
        EXPECT_EQ(on_one_way(c.other, c.one), c.expected);
    }
}

// A queue of entries and where each stores its reply; the worker has taken
// the first, "w".
class PlanFixture {
public:
    struct Queued {
        const char* text;
        std::optional<std::string> path;
    };

    explicit PlanFixture(const std::vector<Queued>& entries)
    {
        for (const Queued& queued : entries) {
            list_add(queue, queued.text, 1, nullptr, false);
            paths[queued.text] = queued.path;
        }
    }

    // Fills the plan; the starts of the texts in failing fail. Returns the
    // texts started, in order.
    std::vector<std::string> fill(const PrefetchLimits& limits, std::size_t inFlight,
        const std::set<std::string>& failing = {})
    {
        std::vector<std::string> started;
        plan.fill(
            limits, inFlight, queue.cursor,
            [this](const StringEntry& entry) { return paths.at(entry.text); },
            [&](const StringEntry& entry) {
                if (failing.count(entry.text) != 0)
                    return false;
                started.push_back(entry.text);
                return true;
            });
        return started;
    }

    // The worker takes the queue's next entry; returns the texts whose
    // transfers were dropped, each with what the plan held meanwhile.
    std::vector<std::string> take_next()
    {
        const StringEntry* next = list_take(queue);
        std::vector<std::string> dropped;
        plan.take(*next, [&](PlannedEntry& planned) { dropped.push_back(seen(planned)); });
        return dropped;
    }

    // "text (entry in work, entries ahead)"
    std::string seen(const PlannedEntry& planned) const
    {
        const PlannedEntry* worked = plan.in_work();
        return planned.entry->text + " (" + (worked ? worked->entry->text : "-") + ", "
            + std::to_string(plan.ahead().size()) + ")";
    }

    std::vector<std::string> ahead_started() const
    {
        std::vector<std::string> texts;
        for (const PlannedEntry& planned : plan.ahead()) {
            if (planned.started)
                texts.push_back(planned.entry->text);
        }
        return texts;
    }

    StringList queue;
    std::map<std::string, std::optional<std::string>> paths;
    PrefetchPlan plan;
};

TEST(PrefetchPlan, FillStartsWhatMayStartNowInQueueOrder)
{
    using Queue = std::vector<PlanFixture::Queued>;

    struct Case {
        const char* name;
        PrefetchLimits limits;
        std::size_t inFlight;
        std::optional<std::string> inWork; // the stored file of "w"
        Queue queue; // after "w"
        std::set<std::string> failing;
        std::vector<std::string> started;
        std::size_t window;
    };

    const Case cases[] = {
        { "up to the flight, the window no wider than needed", { 2, 8 }, 0, "/s/w",
            { { "a", "/s/a" }, { "b", "/s/b" }, { "c", "/s/c" } }, {}, { "a", "b" }, 2 },
        { "transfers in flight count", { 2, 8 }, 1, "/s/w", { { "a", "/s/a" }, { "b", "/s/b" } },
            {}, { "a" }, 1 },
        { "in flight already: the window stays", { 2, 8 }, 2, "/s/w", { { "a", "/s/a" } }, {}, {},
            0 },
        { "the same file and a file in its folder wait for the earlier", { 3, 8 }, 0, "/s/w",
            { { "x", "/s/x" }, { "x-again", "/s/x" }, { "x-inside", "/s/x/y" }, { "z", "/s/z" },
                { "q", "/s/q" } },
            {}, { "x", "z", "q" }, 5 },
        { "a folder of a later entry's file waits too", { 3, 8 }, 0, "/s/w",
            { { "deep", "/s/p/q/r" }, { "folder", "/s/p" }, { "b", "/s/b" } }, {}, { "deep", "b" },
            3 },
        { "against the entry in work's file, either way", { 3, 8 }, 0, "/s/w",
            { { "inside", "/s/w/a" }, { "same", "/s/w" }, { "b", "/s/b" } }, {}, { "b" }, 3 },
        { "a longer name is no folder", { 3, 8 }, 0, "/s/w",
            { { "wide", "/s/wide" }, { "a", "/s/a" }, { "ab", "/s/ab" } }, {},
            { "wide", "a", "ab" }, 3 },
        { "no entry in work holds no file", { 2, 8 }, 0, std::nullopt,
            { { "a", "/s/w/a" }, { "b", "/s/b" } }, {}, { "a", "b" }, 2 },
        { "entries without a stored file neither start nor hold one", { 1, 8 }, 0, "/s/w",
            { { "mailto", std::nullopt }, { "a", "/s/a" } }, {}, { "a" }, 2 },
        { "a start that fails goes on, its file still held", { 1, 8 }, 0, "/s/w",
            { { "a", "/s/a" }, { "a-inside", "/s/a/b" }, { "c", "/s/c" } }, { "a" }, { "c" }, 3 },
        { "the window stops at its widest", { 2, 3 }, 0, "/s/w",
            { { "x", "/s/x" }, { "x1", "/s/x/1" }, { "x2", "/s/x/2" }, { "y", "/s/y" } }, {},
            { "x" }, 3 },
        { "and at the queue's end", { 4, 16 }, 0, "/s/w", { { "a", "/s/a" } }, {}, { "a" }, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Queue queue { { "w", c.inWork } };
        queue.insert(queue.end(), c.queue.begin(), c.queue.end());
        PlanFixture fixture(queue);
        EXPECT_TRUE(fixture.take_next().empty());
        if (c.inWork) {
            ASSERT_NE(fixture.plan.work_on(*fixture.queue.head, *c.inWork), nullptr);
        }

        EXPECT_EQ(fixture.fill(c.limits, c.inFlight, c.failing), c.started);
        EXPECT_EQ(fixture.plan.ahead().size(), c.window);
        EXPECT_EQ(fixture.ahead_started(), c.started);
        EXPECT_EQ(fixture.plan.none_started_ahead(), c.started.empty());
        // With room for all, a second walk starts none of those again; a
        // start that failed is tried anew.
        const std::vector<std::string> again = fixture.fill({ 100, c.limits.widest }, 0);
        for (const std::string& text : again)
            EXPECT_EQ(std::count(c.started.begin(), c.started.end(), text), 0) << text;
        for (const std::string& text : c.failing)
            EXPECT_EQ(std::count(again.begin(), again.end(), text), 1) << text;
    }
}

TEST(PrefetchPlan, TheWindowFollowsTheWorkerOrStartsAgain)
{
    PlanFixture fixture({ { "w", "/s/w" }, { "a", "/s/a" }, { "b", "/s/b" }, { "c", "/s/c" },
        { "d", "/s/d" }, { "e", "/s/e" } });
    const PrefetchLimits limits { 2, 8 };
    PrefetchPlan& plan = fixture.plan;

    // The first entry finds no plan: the worker plans it itself.
    EXPECT_TRUE(fixture.take_next().empty());
    EXPECT_EQ(plan.in_work(), nullptr);
    PlannedEntry* worked = plan.work_on(*fixture.queue.head, "/s/w");
    ASSERT_NE(worked, nullptr);
    worked->started = true;
    EXPECT_EQ(fixture.fill(limits, 1), std::vector<std::string>({ "a" }));

    // The window's first becomes the entry in work, with its transfer; the
    // old one's is dropped while it is still the entry in work.
    EXPECT_EQ(fixture.take_next(), std::vector<std::string>({ "w (w, 1)" }));
    ASSERT_NE(plan.in_work(), nullptr);
    EXPECT_EQ(plan.in_work()->entry->text, "a");
    EXPECT_TRUE(plan.in_work()->started);
    EXPECT_TRUE(plan.ahead().empty());
    EXPECT_EQ(fixture.fill(limits, 1), std::vector<std::string>({ "b" }));
    EXPECT_EQ(fixture.fill(limits, 1), std::vector<std::string>({ "c" }));

    // An entry the window does not begin with: the window lost its place.
    // The entry in work's transfer goes first, then the window's, in order,
    // each while the window still holds them.
    list_take(fixture.queue);
    EXPECT_EQ(
        fixture.take_next(), std::vector<std::string>({ "a (a, 2)", "b (-, 2)", "c (-, 2)" }));
    EXPECT_EQ(plan.in_work(), nullptr);
    EXPECT_TRUE(plan.ahead().empty());
    // It starts again after the entry in work.
    EXPECT_EQ(fixture.fill(limits, 0), std::vector<std::string>({ "d", "e" }));
}

TEST(PrefetchPlan, DroppingAheadKeepsTheEntryInWorkAndClearDropsAll)
{
    PlanFixture fixture({ { "w", "/s/w" }, { "a", "/s/a" }, { "mailto", std::nullopt },
        { "b", "/s/b" }, { "c", "/s/c" } });
    PrefetchPlan& plan = fixture.plan;
    fixture.take_next();
    plan.work_on(*fixture.queue.head, "/s/w")->started = true;
    EXPECT_EQ(fixture.fill({ 3, 8 }, 1), std::vector<std::string>({ "a", "b" }));

    std::vector<std::string> dropped;
    const PrefetchPlan::Drop drop = [&](PlannedEntry& planned) {
        dropped.push_back(fixture.seen(planned));
    };
    plan.drop_ahead(drop);
    EXPECT_EQ(dropped, std::vector<std::string>({ "a (w, 3)", "b (w, 3)" }));
    EXPECT_TRUE(plan.ahead().empty());
    EXPECT_TRUE(plan.none_started_ahead());
    ASSERT_NE(plan.in_work(), nullptr);
    EXPECT_EQ(plan.in_work()->entry->text, "w");

    EXPECT_EQ(fixture.fill({ 3, 8 }, 1), std::vector<std::string>({ "a", "b" }));
    dropped.clear();
    plan.clear(drop);
    EXPECT_EQ(dropped, std::vector<std::string>({ "a (w, 3)", "b (w, 3)", "w (w, 0)" }));
    EXPECT_EQ(plan.in_work(), nullptr);
    EXPECT_TRUE(plan.ahead().empty());
}

} // namespace
} // namespace tamrix
