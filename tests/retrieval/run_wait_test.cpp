// Waiting between requests: against nginx, the requests to one server start a
// wait apart, on one connection or three, kept or not, while two servers do
// not wait for each other; against a scripted server, a 503 with Retry-After
// holds the run off the server and the entry is tried again after it (with a
// wait set only); and Stop and Skip end a long wait at once.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <numeric>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "retrieval/run.h"
#include "support/keep_alive_server.h"
#include "support/nginx_server.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Notification;

struct Mode {
    const char* name;
    std::uint32_t connections;
    bool keepAlive;
};

const Mode MODES[] = {
    { "one connection", 1, false },
    { "three connections", 3, false },
    { "three kept connections", 3, true },
};

struct EntrySeen {
    std::string url;
    std::int32_t state;
};

// One run with its own settings, data folder, log and window.
struct WaitRun {
    WaitRun(const Mode& mode, std::uint32_t waitMillis)
    {
        settings.flags = DEFAULT_FLAGS;
        settings.logMask = 15;
        settings.maxDepth = DEFAULT_MAX_DEPTH;
        settings.maxRetries = 2;
        settings.connections = mode.connections;
        settings.keepAlive = mode.keepAlive;
        settings.waitMillis = waitMillis;
        settings.dataPath.set((dir.path() / "data").string());
        settings.logPath.set(dir.file("run.log"));
    }

    std::filesystem::path data() const { return dir.path() / "data"; }

    // Runs from start, calls meanwhile while it goes and waits up to 60 s for
    // its end; how long it took from start to end.
    Clock::duration run(
        const std::string& start, const std::function<void(RetrievalJob&)>& meanwhile = {})
    {
        const Clock::time_point began = Clock::now();
        auto job = start_run(settings, start, window);
        EXPECT_NE(job, nullptr);
        if (!job)
            return {};
        if (meanwhile)
            meanwhile(*job);
        EXPECT_TRUE(window.wait_for_end(60s));
        endedAt = Clock::now();
        for (const StringEntry* entry = job->queue.head; entry; entry = entry->next)
            entries.push_back({ entry->text, entry->state });
        free_run(job);
        log = test::read_file(dir.file("run.log"));
        return endedAt - began;
    }

    // True once the window has shown text as an item's status count times;
    // false after 10 s.
    bool wait_for_text(const std::string& text, std::size_t count = 1) const
    {
        const Clock::time_point deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            const std::vector<Notification> notes = window.notifications();
            if (static_cast<std::size_t>(std::count_if(notes.begin(), notes.end(),
                    [&](const Notification& note) {
                        return note.kind == Notification::STATUS_TEXT && note.text == text;
                    }))
                >= count)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    bool shown(const std::string& text) const
    {
        const std::vector<Notification> notes = window.notifications();
        return std::any_of(notes.begin(), notes.end(), [&](const Notification& note) {
            return note.kind == Notification::STATUS_TEXT && note.text == text;
        });
    }

    Settings settings;
    test::TempDir dir;
    test::RecordingWindow window;
    std::vector<EntrySeen> entries;
    std::string log; // the run's log, its timestamps included
    Clock::time_point endedAt;
};

std::string page(const std::string& title, const std::vector<std::string>& links = {})
{
    std::string html = "<html><body><h1>" + title + "</h1>\n";
    for (const std::string& link : links)
        html += "<a href=\"" + link + "\">" + link + "</a>\n";
    return html + "</body></html>\n";
}

// nginx writes a request's line once its reply is sent, which may be after
// the run has read it: waits up to 5 s for count requests after the first
// before.
std::vector<test::NginxTimedRequest> requests_after(
    const test::NginxServer& server, std::size_t before, std::size_t count)
{
    std::vector<test::NginxTimedRequest> seen = server.timed_requests();
    for (int tries = 0; tries < 500 && seen.size() < before + count; ++tries) {
        std::this_thread::sleep_for(10ms);
        seen = server.timed_requests();
    }
    seen.erase(
        seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(std::min(before, seen.size())));
    return seen;
}

// The starts, in order, in milliseconds after the first.
std::vector<double> start_offsets(const std::vector<test::NginxTimedRequest>& requests)
{
    std::vector<double> starts;
    for (const test::NginxTimedRequest& request : requests)
        starts.push_back(request.started);
    std::sort(starts.begin(), starts.end());
    const double first = starts.empty() ? 0 : starts.front();
    for (double& start : starts)
        start = (start - first) * 1000;
    return starts;
}

double milliseconds_of(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// The log's lines from the one that tries url to the next that tries any.
std::vector<std::string> lines_of_entry(const std::string& log, const std::string& url)
{
    std::vector<std::string> lines;
    bool inside = false;
    std::size_t from = 0;
    while (from < log.size()) {
        const std::size_t end = std::min(log.find('\n', from), log.size());
        const std::string line = log.substr(from, end - from);
        from = end + 1;
        if (line.find("  Trying '") != std::string::npos) {
            if (inside)
                break;
            inside = line.find("  Trying '" + url + "'...") != std::string::npos;
        }
        if (inside)
            lines.push_back(line);
    }
    return lines;
}

std::size_t line_index(const std::vector<std::string>& lines, const std::regex& pattern)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (std::regex_search(lines[i], pattern))
            return i;
    }
    return lines.size();
}

// Gaps are scattered between half and one and a half of the wait; the
// lower end is allowed 30 ms for the clocks: nginx stamps a request when it
// has read it, to the millisecond, after the run let it go, and on a loaded
// machine one request waits longer for nginx than the next (87 ms were seen
// for a 100 ms gap). Requests sent without a wait come a few ms apart.
constexpr int WAIT_MILLIS = 200;
constexpr double SHORTEST_GAP_MILLIS = WAIT_MILLIS / 2.0 - 30;

TEST(RunWait, RequestsToOneServerStartAWaitApart)
{
    constexpr int PAGES = 8;
    test::TempDir root;
    std::vector<std::string> links;
    for (int k = 1; k <= PAGES; ++k) {
        links.push_back("p" + std::to_string(k) + ".html");
        root.write(links.back(), page("Page " + std::to_string(k)));
    }
    root.write("index.html", page("Index", links));
    test::NginxServer nginx(root.path());
    ASSERT_TRUE(nginx.running()) << nginx.error();
    const std::string server = "'127.0.0.1:" + std::to_string(nginx.port()) + "'";
    const std::regex waiting(
        "  \\* Waiting \\d+\\.\\d\\d s before the next request to " + server + "\\.$");
    const std::regex opened(
        "  (Connected to|Reusing the connection to) '127\\.0\\.0\\.1'\\.\\.\\.$");

    for (const Mode& mode : MODES) {
        SCOPED_TRACE(mode.name);
        const std::size_t before = nginx.timed_requests().size();
        const std::size_t servedBefore = nginx.requests().size();
        WaitRun run(mode, WAIT_MILLIS);
        run.run(nginx.url("/index.html"));
        ASSERT_EQ(run.entries.size(), PAGES + 1u) << run.log;
        for (const EntrySeen& entry : run.entries)
            EXPECT_EQ(entry.state, ENTRY_DONE) << entry.url;

        const std::vector<double> starts = start_offsets(requests_after(nginx, before, PAGES + 1));
        ASSERT_EQ(starts.size(), PAGES + 1u);
        std::vector<double> gaps;
        for (std::size_t i = 1; i < starts.size(); ++i)
            gaps.push_back(starts[i] - starts[i - 1]);
        const double shortest = *std::min_element(gaps.begin(), gaps.end());
        const double mean
            = std::accumulate(gaps.begin(), gaps.end(), 0.0) / static_cast<double>(gaps.size());
        RecordProperty(std::string(mode.name) + ": shortest gap ms", std::to_string(shortest));
        RecordProperty(std::string(mode.name) + ": mean gap ms", std::to_string(mean));
        EXPECT_GE(shortest, SHORTEST_GAP_MILLIS);
        // Eight gaps average the wait give or take 20 ms: far above half of it.
        EXPECT_GE(mean, WAIT_MILLIS * 0.65);

        // Each page's wait is told in its own lines, fetched ahead or not,
        // before its connection is made or reused.
        for (int k = 1; k <= PAGES; ++k) {
            const std::string url = nginx.url("/p" + std::to_string(k) + ".html");
            SCOPED_TRACE(url);
            const std::vector<std::string> lines = lines_of_entry(run.log, url);
            const std::size_t waited = line_index(lines, waiting);
            ASSERT_LT(waited, lines.size()) << run.log;
            EXPECT_LT(waited, line_index(lines, opened)) << run.log;
            EXPECT_LT(line_index(lines, opened), lines.size()) << run.log;
        }

        if (mode.keepAlive) {
            // Spaced as above, yet on connections that are still kept.
            const std::vector<test::NginxRequest> served = nginx.requests();
            std::size_t reused = 0;
            for (std::size_t i = servedBefore; i < served.size(); ++i)
                reused += served[i].connectionRequests > 1;
            EXPECT_GT(reused, 0u) << nginx.access_log();
        }
    }
}

// Twelve pages on each of two servers (two nginx ports) take about the time
// of twelve on one: the waits for one server let the other's requests go.
// With one connection the worker takes entries in queue order, so the links
// alternate between the servers; with three the transfers ahead pick the
// server whose turn has come, and the links come one server after the other.
TEST(RunWait, TwoServersDoNotWaitForEachOther)
{
    constexpr int PAGES = 12;
    test::TempDir rootA;
    test::TempDir rootB;
    test::NginxServer serverA(rootA.path());
    test::NginxServer serverB(rootB.path());
    ASSERT_TRUE(serverA.running()) << serverA.error();
    ASSERT_TRUE(serverB.running()) << serverB.error();
    std::vector<std::string> onA;
    std::vector<std::string> onB;
    std::vector<std::string> alternating;
    for (int k = 1; k <= PAGES; ++k) {
        const std::string n = std::to_string(k);
        rootA.write("p" + n + ".html", page("A " + n));
        rootB.write("q" + n + ".html", page("B " + n));
        onA.push_back("p" + n + ".html");
        onB.push_back(serverB.url("/q" + n + ".html"));
        alternating.push_back(onA.back());
        alternating.push_back(onB.back());
    }
    std::vector<std::string> grouped = onA;
    grouped.insert(grouped.end(), onB.begin(), onB.end());
    rootA.write("one.html", page("One server", onA));
    rootA.write("grouped.html", page("Two servers", grouped));
    rootA.write("alternating.html", page("Two servers", alternating));

    for (const Mode& mode : MODES) {
        SCOPED_TRACE(mode.name);
        WaitRun one(mode, WAIT_MILLIS);
        constexpr std::uint32_t SCOPE_ALL_FLAGS = (DEFAULT_FLAGS & ~OPT_SCOPE_MASK) | SCOPE_ALL;
        one.settings.flags = SCOPE_ALL_FLAGS;
        const Clock::duration oneServer = one.run(serverA.url("/one.html"));
        ASSERT_EQ(one.entries.size(), PAGES + 1u) << one.log;

        const std::size_t beforeA = serverA.timed_requests().size();
        const std::size_t beforeB = serverB.timed_requests().size();
        WaitRun two(mode, WAIT_MILLIS);
        two.settings.flags = SCOPE_ALL_FLAGS;
        const Clock::duration twoServers
            = two.run(serverA.url(mode.connections == 1 ? "/alternating.html" : "/grouped.html"));
        ASSERT_EQ(two.entries.size(), 2 * PAGES + 1u) << two.log;
        for (const EntrySeen& entry : two.entries)
            EXPECT_EQ(entry.state, ENTRY_DONE) << entry.url;

        RecordProperty(
            std::string(mode.name) + ": one server ms", std::to_string(milliseconds_of(oneServer)));
        RecordProperty(std::string(mode.name) + ": two servers ms",
            std::to_string(milliseconds_of(twoServers)));
        // One after the other would take twice as long. Alternating on one
        // connection, each step waits for the later of two servers' turns,
        // about a sixth longer than for one.
        EXPECT_LT(milliseconds_of(twoServers), 1.6 * milliseconds_of(oneServer));

        // B's requests went while A's did, each server still paced.
        const std::vector<test::NginxTimedRequest> gotA
            = requests_after(serverA, beforeA, PAGES + 1);
        const std::vector<test::NginxTimedRequest> gotB = requests_after(serverB, beforeB, PAGES);
        ASSERT_EQ(gotA.size(), PAGES + 1u);
        ASSERT_EQ(gotB.size(), static_cast<std::size_t>(PAGES));
        double lastA = 0;
        for (const auto& request : gotA)
            lastA = std::max(lastA, request.started);
        double firstB = gotB.front().started;
        for (const auto& request : gotB)
            firstB = std::min(firstB, request.started);
        EXPECT_LT(firstB, lastA);
        for (const auto& got : { gotA, gotB }) {
            const std::vector<double> starts = start_offsets(got);
            for (std::size_t i = 1; i < starts.size(); ++i)
                EXPECT_GE(starts[i] - starts[i - 1], SHORTEST_GAP_MILLIS) << i;
        }
    }
}

// The first request for /a.txt is answered 503 with Retry-After: 1, every
// later one 200. With a wait set the server is held off for the second and
// the entry tried again after it; without, the 503 ends the entry as it
// always did.
TEST(RunWait, RetryAfterHoldsTheServerOffOnlyWithAWaitSet)
{
    struct Case {
        const char* name;
        Mode mode;
        std::uint32_t waitMillis;
        bool triedAgain;
    };

    const Case cases[] = {
        { "wait set", MODES[0], 50, true },
        { "wait set, three kept connections", MODES[2], 50, true },
        { "no wait", MODES[0], 0, false },
        { "no wait, three kept connections", MODES[2], 0, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex lock;
        std::vector<Clock::time_point> asked;
        const bool keep = c.mode.keepAlive;
        test::KeepAliveServer server([&](const test::KeptRequest&) {
            test::KeptReply reply;
            reply.ending = keep ? test::KeptReply::KEEP : test::KeptReply::CLOSE;
            const std::lock_guard guard(lock);
            asked.push_back(Clock::now());
            if (asked.size() == 1) {
                reply.bytes = "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\n"
                              "Content-Length: 0\r\n\r\n";
            } else {
                reply.bytes = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                              "Content-Length: 6\r\n\r\nsecond";
            }
            return reply;
        });
        ASSERT_NE(server.port(), 0);
        WaitRun run(c.mode, c.waitMillis);
        run.run(server.url("/a.txt"));

        EXPECT_TRUE(run.shown("503 Service Unavailable"));
        EXPECT_NE(run.log.find("Server says: '503 Service Unavailable'"), std::string::npos)
            << run.log;
        ASSERT_FALSE(run.entries.empty());
        EXPECT_EQ(run.entries[0].state, ENTRY_FAILED);
        const std::filesystem::path stored = run.data() / "127.0.0.1" / "a.txt";
        const std::lock_guard guard(lock);
        if (!c.triedAgain) {
            EXPECT_EQ(run.entries.size(), 1u) << run.log;
            EXPECT_EQ(asked.size(), 1u);
            EXPECT_FALSE(std::filesystem::exists(stored));
            EXPECT_EQ(run.log.find("Waiting"), std::string::npos) << run.log;
            continue;
        }
        ASSERT_EQ(run.entries.size(), 2u) << run.log;
        EXPECT_EQ(run.entries[1].url, run.entries[0].url);
        EXPECT_EQ(run.entries[1].state, ENTRY_DONE);
        ASSERT_EQ(asked.size(), 2u);
        const double apart = milliseconds_of(asked[1] - asked[0]);
        RecordProperty(
            std::string(c.name) + ": second request ms after the first", std::to_string(apart));
        // Retry-After counts whole seconds.
        EXPECT_GE(apart, 900);
        EXPECT_EQ(test::read_file(stored), "second");
        const std::regex told("  \\* Waiting (0\\.9\\d|1\\.0\\d) s for '127\\.0\\.0\\.1:"
            + std::to_string(server.port()) + "', which asked for it \\(Retry-After\\)\\.\n");
        EXPECT_TRUE(std::regex_search(run.log, told)) << run.log;
    }
}

// A wait of 15 to 45 s for the second page: Stop ends the run at once, Skip
// ends the entry's wait (it fails and comes back at the end of the queue,
// to wait again).
TEST(RunWait, StopAndSkipEndALongWait)
{
    test::TempDir root;
    root.write("index.html", page("Index", { "p1.html" }));
    root.write("p1.html", page("Page 1"));
    test::NginxServer nginx(root.path());
    ASSERT_TRUE(nginx.running()) << nginx.error();
    const std::string p1 = nginx.url("/p1.html");

    for (const Mode& mode : MODES) {
        for (const bool skip : { false, true }) {
            SCOPED_TRACE(std::string(mode.name) + (skip ? ", Skip" : ", Stop"));
            const std::size_t before = nginx.requests().size();
            WaitRun run(mode, 30'000);
            Clock::time_point stopped;
            bool waitedAgain = false;
            run.run(nginx.url("/index.html"), [&](RetrievalJob& job) {
                ASSERT_TRUE(run.wait_for_text("waiting"));
                if (skip) {
                    const Clock::time_point skipped = Clock::now();
                    skip_item(job);
                    waitedAgain = run.wait_for_text("waiting", 2);
                    RecordProperty(std::string(mode.name) + ": Skip to the next wait ms",
                        std::to_string(milliseconds_of(Clock::now() - skipped)));
                }
                stopped = Clock::now();
                stop_run(job);
            });
            const double toEnd = milliseconds_of(run.endedAt - stopped);
            RecordProperty(
                std::string(mode.name) + (skip ? ", Skip" : ", Stop") + ": Stop to end ms",
                std::to_string(toEnd));
            EXPECT_LT(toEnd, 5000);
            EXPECT_EQ(nginx.requests().size() - before, 1u) << nginx.access_log();
            ASSERT_GE(run.entries.size(), 2u) << run.log;
            EXPECT_EQ(run.entries[0].state, ENTRY_DONE);
            EXPECT_EQ(run.entries[1].url, p1);
            if (!skip)
                continue;
            EXPECT_TRUE(waitedAgain) << run.log;
            EXPECT_EQ(run.entries[1].state, ENTRY_FAILED);
            ASSERT_EQ(run.entries.size(), 3u) << run.log;
            EXPECT_EQ(run.entries[2].url, p1);
            EXPECT_TRUE(run.shown("wait aborted"));
            EXPECT_NE(run.log.find("  Waiting for '127.0.0.1:" + std::to_string(nginx.port())
                          + "' aborted!"),
                std::string::npos)
                << run.log;
        }
    }
}

} // namespace
} // namespace tamrix
