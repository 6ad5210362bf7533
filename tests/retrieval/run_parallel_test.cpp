// Runs with transfers ahead of the worker, against runs one entry at a time:
// the same files, attributes, queue, log and window notifications, only
// sooner; and Stop and Skip while transfers are in flight.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "retrieval/run.h"
#include "support/fixture_site.h"
#include "support/full_listener.h"
#include "support/path_server.h"
#include "support/recording_window.h"
#include "support/run_observer.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using test::connections_to;
using test::expect_same;
using test::leftovers;
using test::masked;
using test::Observed;
using test::PathReply;

TEST(RunInParallel, FixtureSiteGivesTheSameRunAsOneAtATime)
{
    test::FixtureSite site;
    ASSERT_TRUE(site.nginx->running()) << site.nginx->error();
    const std::string start = site.url("/docs/index.html");
    test::RunObserver one(1);
    const Observed first = one.run(start);
    const Observed second = one.run(start); // conditional: 304, pages scanned again
    ASSERT_GT(first.entries.size(), 10u);
    for (const std::uint32_t connections : { 2u, 8u, 16u }) {
        SCOPED_TRACE("connections " + std::to_string(connections));
        test::RunObserver many(connections);
        expect_same(first, many.run(start));
        expect_same(second, many.run(start));
    }
}

constexpr const char* SERVER_DATE = "Date: Wed, 16 Dec 2026 10:00:00 GMT\r\n";
constexpr const char* LAST_MODIFIED = "Last-Modified: Tue, 15 Dec 2026 09:00:00 GMT\r\n";

std::string ok(const std::string& type, const std::string& body)
{
    return std::string("HTTP/1.0 200 OK\r\n") + SERVER_DATE + LAST_MODIFIED + "Content-Type: "
        + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A site whose replies end in another order than they were asked for: the
// later a page stands in the queue, the sooner it is answered. Among them a
// redirect, a reply cut short once (retried), two URLs of one stored file
// (the later asks with the earlier's Last-Modified), and a file where a
// later URL needs a folder. Asked again with If-Modified-Since, pages are
// not modified and scanned again.
PathReply shuffled_site(const std::string& path, const std::string& head, std::size_t nth,
    const std::atomic<std::uint16_t>& port)
{
    const auto after = [](int milliseconds) {
        return std::chrono::milliseconds(milliseconds);
    };
    if (head.find("If-Modified-Since:") != std::string::npos)
        return { std::string("HTTP/1.0 304 Not Modified\r\n") + SERVER_DATE + "\r\n", after(20) };
    if (path == "/index.html") {
        std::string page = "<html><body>";
        for (int k = 1; k <= 10; ++k)
            page += "<a href=\"p" + std::to_string(k) + ".html\">page</a><img src=\"i"
                + std::to_string(k) + ".gif\">";
        page += "<a href=\"moved.html\">m</a><a href=\"flaky.html\">f</a>"
                "<a href=\"dir/\">d</a><a href=\"dir/index.html\">di</a>"
                "<a href=\"clash\">c</a><a href=\"clash/inner.html\">ci</a></body></html>";
        return { ok("text/html", page) };
    }
    if (path.rfind("/p", 0) == 0) {
        const int k = std::stoi(path.substr(2));
        return { ok("text/html",
                     "<html>page " + std::to_string(k) + "<a href=\"index.html\">up</a>"),
            after((11 - k) * 12) };
    }
    if (path.rfind("/i", 0) == 0)
        return { ok("image/gif", "GIF89a" + path), after(5) };
    if (path == "/moved.html") {
        return { std::string("HTTP/1.0 302 Found\r\n") + SERVER_DATE + "Location: http://127.0.0.1:"
                + std::to_string(port.load()) + "/target.html\r\n\r\n",
            after(30) };
    }
    if (path == "/target.html")
        return { ok("text/html", "<html>target</html>"), after(10) };
    if (path == "/flaky.html") {
        if (nth == 0) {
            return { std::string("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                                 "100\r\n\r\n<html>cut"),
                after(25) };
        }
        return { ok("text/html", "<html>whole</html>") };
    }
    if (path == "/dir/")
        return { ok("text/html", "<html>folder page</html>"), after(120) };
    if (path == "/dir/index.html")
        return { ok("text/html", "<html>asked without the copy</html>") };
    if (path == "/clash")
        return { ok("text/plain", "a file where a folder is wanted"), after(100) };
    if (path == "/clash/inner.html")
        return { ok("text/html", "<html>inner</html>") };
    return { std::string("HTTP/1.0 404 Not Found\r\n") + SERVER_DATE + "\r\n" };
}

Observed run_shuffled_site(test::RunObserver& harness, std::size_t& mostAtOnce)
{
    std::atomic<std::uint16_t> port { 0 };
    test::PathServer server([&](const std::string& path, const std::string& head, std::size_t nth) {
        return shuffled_site(path, head, nth, port);
    });
    port = server.port();
    Observed seen = harness.run(server.url("/index.html"));
    mostAtOnce = server.most_at_once();
    return seen;
}

TEST(RunInParallel, RepliesInAnotherOrderGiveTheSameRunAsOneAtATime)
{
    test::RunObserver one(1);
    std::size_t atOnce = 0;
    const Observed first = run_shuffled_site(one, atOnce);
    const Observed second = run_shuffled_site(one, atOnce);
    EXPECT_EQ(atOnce, 1u);
    // The cases the site is made of did happen.
    for (const std::string& line : std::vector<std::string> {
             "Redirected to 'http://127.0.0.1:PORT/target.html'.",
             "Server said it'd send 100 bytes, but sent 9 bytes instead. Broken connection?",
             "Can't create file '" + masked(one.data().string()) + "/127.0.0.1/clash/inner.html'!",
         }) {
        EXPECT_NE(std::find(first.log.begin(), first.log.end(), line), first.log.end()) << line;
    }
    EXPECT_EQ(std::count(first.log.begin(), first.log.end(), "Server says: '304 Not Modified'"), 1)
        << "the second URL of one stored file asks with the first's Last-Modified";
    EXPECT_NE(std::find(second.log.begin(), second.log.end(),
                  "Scanning 'http://127.0.0.1:PORT/index.html' for links..."),
        second.log.end());

    for (const std::uint32_t connections : { 4u, 8u }) {
        SCOPED_TRACE("connections " + std::to_string(connections));
        test::RunObserver many(connections);
        std::size_t firstAtOnce = 0;
        std::size_t secondAtOnce = 0;
        expect_same(first, run_shuffled_site(many, firstAtOnce));
        expect_same(second, run_shuffled_site(many, secondAtOnce));
        EXPECT_GT(firstAtOnce, 1u);
        EXPECT_LE(firstAtOnce, connections);
        EXPECT_LE(secondAtOnce, connections);
    }
}

// A page whose links all answer with the start of a body and then stall.
PathReply stalling_site(const std::string& path, std::size_t nth, int quickFrom)
{
    if (path == "/index.html") {
        std::string page = "<html>";
        for (int k = 1; k <= 8; ++k)
            page += "<a href=\"p" + std::to_string(k) + ".html\">page</a>";
        return { ok("text/html", page + "</html>") };
    }
    const int k = std::stoi(path.substr(2));
    if (k >= quickFrom || nth > 0)
        return { ok("text/html", "<html>new " + std::to_string(k) + "</html>") };
    return { "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1000\r\n\r\n<html>part",
        std::chrono::milliseconds(0), true };
}

// Waits (at most 10 s) until count temporary files are below data.
bool wait_for_leftovers(const std::filesystem::path& data, std::size_t count)
{
    for (int tries = 0; tries < 1000 && leftovers(data).size() < count; ++tries)
        std::this_thread::sleep_for(10ms);
    return leftovers(data).size() >= count;
}

TEST(RunInParallel, StopAbortsEveryTransferAndLeavesTheEarlierCopies)
{
    // Pages 1 to 4 stall inside their bodies; 5 to 8 come whole and wait
    // for the worker.
    test::PathServer server([](const std::string& path, const std::string&, std::size_t nth) {
        return stalling_site(path, nth, 5);
    });
    test::RunObserver harness(8);
    const auto host = harness.data() / "127.0.0.1";
    std::filesystem::create_directories(host);
    for (int k = 1; k <= 8; ++k)
        std::ofstream(host / ("p" + std::to_string(k) + ".html")) << "earlier " << k;

    const Observed seen = harness.run(server.url("/index.html"), [&](RetrievalJob& job) {
        // Stopped whatever comes, so that a failure does not leave the run
        // waiting at the stalls.
        EXPECT_TRUE(server.wait_for_requests(9, 10s));
        // Every transfer has its body, whole or in part, in its temporary file.
        wait_for_leftovers(harness.data(), 8);
        EXPECT_EQ(leftovers(harness.data()).size(), 8u);
        stop_run(job);
    });
    EXPECT_EQ(leftovers(harness.data()), std::vector<std::string> {});
    for (int k = 1; k <= 8; ++k) {
        EXPECT_EQ(test::read_file(host / ("p" + std::to_string(k) + ".html")),
            "earlier " + std::to_string(k));
    }
    EXPECT_EQ(connections_to(server.port()), 0u);
    ASSERT_FALSE(seen.notes.empty());
    EXPECT_EQ(seen.notes.back(), "end");
    ASSERT_GE(seen.entries.size(), 9u);
    EXPECT_EQ(seen.entries[0], "http://127.0.0.1:PORT/index.html 1 1");
    EXPECT_EQ(seen.entries[1], "http://127.0.0.1:PORT/p1.html 2 2") << "the entry in work fails";
    for (std::size_t i = 2; i <= 8; ++i)
        EXPECT_EQ(seen.entries[i].substr(seen.entries[i].size() - 4), " 0 2") << "never taken";
    EXPECT_EQ(std::count_if(seen.log.begin(), seen.log.end(),
                  [](const std::string& line) { return line.rfind("Trying", 0) == 0; }),
        2);
    EXPECT_EQ(seen.log.back(), "Done.");
}

// Waits (at most 10 s) until the window has had figures for url: the worker
// has taken its entry.
bool wait_for_figures(const test::RecordingWindow& window, const std::string& url)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<test::Notification> notes = window.notifications();
        if (std::any_of(notes.begin(), notes.end(), [&](const test::Notification& note) {
                return note.kind == test::Notification::FIGURES && note.url == url;
            }))
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

TEST(RunInParallel, SkipAbandonsOnlyTheEntryInWork)
{
    test::PathServer server([](const std::string& path, const std::string&, std::size_t nth) {
        return stalling_site(path, nth, 2);
    });
    test::RunObserver harness(8);
    const std::string first = server.url("/p1.html");
    const auto meanwhile = [&](RetrievalJob& job, const test::RecordingWindow& window) {
        // Skip must reach p1 in its body, or nothing ends its stall: once
        // its figures come the worker has taken it over from its transfer,
        // and once every page has its temporary file, p1's head is in.
        const bool inWork = server.wait_for_requests(9, 10s) && wait_for_figures(window, first)
            && wait_for_leftovers(harness.data(), 8);
        if (!inWork) {
            ADD_FAILURE() << "p1.html never came to be in work";
            stop_run(job);
            return;
        }
        skip_item(job);
    };
    const Observed seen = harness.run(server.url("/index.html"), meanwhile);
    const std::vector<std::string> expected = {
        "http://127.0.0.1:PORT/index.html 1 1",
        "http://127.0.0.1:PORT/p1.html 2 2",
        "http://127.0.0.1:PORT/p2.html 1 2",
        "http://127.0.0.1:PORT/p3.html 1 2",
        "http://127.0.0.1:PORT/p4.html 1 2",
        "http://127.0.0.1:PORT/p5.html 1 2",
        "http://127.0.0.1:PORT/p6.html 1 2",
        "http://127.0.0.1:PORT/p7.html 1 2",
        "http://127.0.0.1:PORT/p8.html 1 2",
        "http://127.0.0.1:PORT/p1.html 1 2",
    };
    EXPECT_EQ(seen.entries, expected);
    EXPECT_EQ(std::count(seen.log.begin(), seen.log.end(),
                  "Error receiving data: Software caused connection abort!"),
        1);
    std::map<std::string, int> asked;
    for (const auto& request : server.requests())
        ++asked[request.path];
    for (int k = 2; k <= 8; ++k)
        EXPECT_EQ(asked["/p" + std::to_string(k) + ".html"], 1) << "fetched once, not aborted";
    EXPECT_EQ(asked["/p1.html"], 2);
    EXPECT_EQ(test::read_file(harness.data() / "127.0.0.1" / "p1.html"), "<html>new 1</html>");
    EXPECT_EQ(leftovers(harness.data()), std::vector<std::string> {});
    EXPECT_EQ(connections_to(server.port()), 0u);
}

TEST(RunInParallel, StopEndsAConnectThatHangs)
{
    test::FullListener unanswering;
    const std::string away
        = "http://127.0.0.1:" + std::to_string(unanswering.port()) + "/away.html";
    test::PathServer server([&](const std::string& path, const std::string&, std::size_t) {
        if (path == "/index.html") {
            return PathReply { "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                               "<a href=\"/p1.html\">1</a><a href=\""
                + away + "\">away</a>" };
        }
        return PathReply { "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                           "1000\r\n\r\n<html>part",
            0ms, true };
    });
    test::RunObserver harness(4);
    harness.settings.flags = (harness.settings.flags & ~OPT_SCOPE_MASK) | SCOPE_ALL;
    std::chrono::steady_clock::time_point stopped;
    const Observed seen = harness.run(server.url("/index.html"), [&](RetrievalJob& job) {
        EXPECT_TRUE(server.wait_for_requests(2, 10s));
        for (int tries = 0; tries < 1000 && !unanswering.someone_connecting(); ++tries)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(unanswering.someone_connecting()) << "the entry ahead is connecting";
        stopped = std::chrono::steady_clock::now();
        stop_run(job);
    });
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 20s)
        << "the run waited for the kernel's connect timeout";
    EXPECT_FALSE(unanswering.someone_connecting());
    ASSERT_FALSE(seen.notes.empty());
    EXPECT_EQ(seen.notes.back(), "end");
    ASSERT_GE(seen.entries.size(), 3u);
    EXPECT_EQ(seen.entries[1], "http://127.0.0.1:PORT/p1.html 2 2") << "the entry in work fails";
    EXPECT_EQ(seen.entries[2], "http://127.0.0.1:PORT/away.html 0 2") << "never taken";
    EXPECT_EQ(seen.log.back(), "Done.");
    EXPECT_EQ(leftovers(harness.data()), std::vector<std::string> {});
}

} // namespace
} // namespace tamrix
