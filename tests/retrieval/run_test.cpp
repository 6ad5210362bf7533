// Whole runs on their worker thread against a real nginx over a fixture
// site, and against scripted servers for Stop and Skip.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "http/metadata.h"
#include "retrieval/run.h"
#include "support/fixture_site.h"
#include "support/loopback_server.h"
#include "support/nginx_server.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using test::Notification;

struct EntrySeen {
    std::string url;
    std::int32_t state;
    std::int32_t depth;
};

struct RunOutcome {
    std::vector<EntrySeen> entries;
    std::vector<Notification> notifications;
    std::string log;
};

// Settings, a data folder and a log for one or more runs.
struct RunHarness {
    Settings settings;
    test::TempDir dir;

    RunHarness()
    {
        settings.flags = DEFAULT_FLAGS;
        settings.logMask = 15;
        settings.maxDepth = DEFAULT_MAX_DEPTH;
        settings.dataPath.set((dir.path() / "data").string());
        settings.logPath.set(dir.file("run.log"));
    }

    std::filesystem::path data() const { return dir.path() / "data"; }

    RunOutcome run(const std::string& startUrl,
        const std::function<void(RetrievalJob&, test::RecordingWindow&)>& meanwhile = {})
    {
        std::filesystem::remove(dir.file("run.log"));
        test::RecordingWindow window;
        auto job = start_run(settings, startUrl, window);
        EXPECT_NE(job, nullptr);
        RunOutcome outcome;
        if (!job)
            return outcome;
        if (meanwhile)
            meanwhile(*job, window);
        EXPECT_TRUE(window.wait_for_end(60s));
        for (const StringEntry* entry = job->queue.head; entry; entry = entry->next)
            outcome.entries.push_back({ entry->text, entry->state, entry->depth });
        outcome.notifications = window.notifications();
        free_run(job);
        EXPECT_EQ(job, nullptr);
        static const std::regex stamp(
            "^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d  ", std::regex::multiline);
        outcome.log = std::regex_replace(test::read_file(dir.file("run.log")), stamp, "");
        return outcome;
    }
};

bool has_line(const RunOutcome& outcome, const std::string& line)
{
    return outcome.log.find("\n" + line + "\n") != std::string::npos;
}

using test::FixtureSite;

TEST(Run, MirrorsTheFixtureSite)
{
    FixtureSite site;
    ASSERT_TRUE(site.nginx->running()) << site.nginx->error();
    RunHarness harness;
    const std::string start = site.url("/docs/index.html");
    const RunOutcome got = harness.run(start);
    const auto u = [&](const std::string& path) {
        return site.url(path);
    };

    // The queue: the start page, then what its scan wanted in tag order,
    // then what later pages added.
    const std::vector<EntrySeen> expected = {
        { start, ENTRY_DONE, 1 },
        { u("/docs/images/bg.gif"), ENTRY_DONE, 0 },
        { u("/docs/page1.html"), ENTRY_DONE, 2 },
        { u("/docs/area.html"), ENTRY_DONE, 2 },
        { u("/docs/frame.html"), ENTRY_DONE, 2 },
        { u("/docs/images/logo.gif"), ENTRY_DONE, 0 },
        { u("/top.html"), ENTRY_DONE, 2 },
        { u("/docs/search.html?q=1"), ENTRY_DONE, 2 },
        { u("/docs/old.html"), ENTRY_DONE, 2 },
        { u("/docs/away.html"), ENTRY_DONE, 2 },
        { u("/docs/missing.html"), ENTRY_FAILED, 2 },
        { u("/docs/chain1.html"), ENTRY_DONE, 2 },
        { u("/docs/chain2.html"), ENTRY_DONE, 3 },
        { u("/docs/chain3.html"), ENTRY_DONE, 4 },
        { u("/docs/chain4.html"), ENTRY_DONE, 5 },
    };
    ASSERT_EQ(got.entries.size(), expected.size()) << got.log;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].url);
        EXPECT_EQ(got.entries[i].url, expected[i].url);
        EXPECT_EQ(got.entries[i].state, expected[i].state);
        EXPECT_EQ(got.entries[i].depth, expected[i].depth);
    }

    // Stored files, with their headers as attributes.
    const auto host = harness.data() / ("127.0.0.1");
    EXPECT_EQ(test::read_file(host / "docs" / "index.html"),
        test::read_file(site.copy.path() / "docs" / "index.html"));
    EXPECT_TRUE(std::filesystem::exists(host / "docs" / "images" / "logo.gif"));
    EXPECT_TRUE(std::filesystem::exists(host / "docs" / "search.html.q=1"));
    EXPECT_FALSE(std::filesystem::exists(host / "docs" / "missing.html"));
    std::string value;
    if (read_text_ea(EA_CONTENT_TYPE, (host / "docs" / "index.html").string(), value) == 0) {
        EXPECT_EQ(value, "text/html");
        ASSERT_EQ(read_text_ea(EA_SUBJECT, (host / "docs" / "index.html").string(), value), 0);
        EXPECT_EQ(value, start);
    }

    // Log lines of the decisions and outcomes.
    for (const std::string& line : std::vector<std::string> {
             "* Links: same server",
             "* Types: all",
             "* Images: this server",
             "* Modified items only",
             "Trying '" + start + "'...",
             "Scanning '" + start + "' for links...",
             "* Want image '" + u("/docs/images/bg.gif") + "'!",
             "* Want link '" + u("/docs/page1.html") + "'!",
             "* 'http://other.invalid/remote.gif' is on different host.",
             "* 'http://other.invalid/elsewhere.html' is on different host.",
             "* 'mailto:someone@example.invalid' is not a HTTP link.",
             "* 'ftp://files.invalid/pub/' is not a HTTP link.",
             "Redirected to '" + u("/docs/page1.html") + "'.",
             "* New location is on different server.",
             "Server says: '404 Not Found'",
             "Done.",
         }) {
        EXPECT_TRUE(has_line(got, line)) << "missing: " << line << "\n" << got.log;
    }
    EXPECT_EQ(got.log.find("Hello.class"), std::string::npos) << "applets are off";

    // Notifications: the start URL queued first, the end last, and one
    // queued notification for the whole start page.
    ASSERT_GE(got.notifications.size(), 4u);
    EXPECT_EQ(got.notifications.front().kind, Notification::QUEUED);
    EXPECT_EQ(got.notifications.front().queued, std::vector<std::string> { start });
    EXPECT_EQ(got.notifications[1].kind, Notification::NEXT_ENTRY);
    EXPECT_EQ(got.notifications[2].kind, Notification::FIGURES);
    EXPECT_EQ(got.notifications[2].url, start);
    EXPECT_EQ(got.notifications.back().kind, Notification::RUN_ENDED);
    const Notification& lastFigures = got.notifications[got.notifications.size() - 2];
    EXPECT_EQ(lastFigures.kind, Notification::FIGURES);
    EXPECT_EQ(lastFigures.url, "");
    EXPECT_EQ(lastFigures.figures.pagesTried, 15);
    EXPECT_EQ(lastFigures.figures.pending, 0);
    EXPECT_EQ(lastFigures.figures.pagesRetrieved, 12);
    std::size_t nextEntries = 0;
    for (const auto& note : got.notifications) {
        if (note.kind == Notification::NEXT_ENTRY)
            ++nextEntries;
        if (note.kind == Notification::QUEUED && note.queued.size() > 1) {
            EXPECT_EQ(note.queued.size(), 11u);
        }
    }
    EXPECT_EQ(nextEntries, expected.size() + 1) << "one per entry and one after the last";

    // A second pass with conditional requests: 304 for everything stored,
    // nothing rewritten, stored pages scanned again.
    struct stat before { };

    ASSERT_EQ(stat((host / "docs" / "index.html").c_str(), &before), 0);
    const RunOutcome again = harness.run(start);
    EXPECT_EQ(again.entries.size(), expected.size()) << again.log;

    struct stat after { };

    ASSERT_EQ(stat((host / "docs" / "index.html").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    EXPECT_TRUE(has_line(again, "Server says: '304 Not Modified'")) << again.log;
    EXPECT_TRUE(has_line(again, "Scanning '" + start + "' for links...")) << again.log;
    bool sawNotModified = false;
    for (const auto& note : again.notifications)
        sawNotModified = sawNotModified
            || (note.kind == Notification::STATUS_TEXT && note.text == "not modified");
    EXPECT_TRUE(sawNotModified);
}

TEST(Run, DepthScopeAndKinds)
{
    FixtureSite site;
    ASSERT_TRUE(site.nginx->running()) << site.nginx->error();
    const std::string start = site.url("/docs/index.html");

    struct Case {
        const char* name;
        std::uint32_t flags;
        std::uint32_t maxDepth;
        std::size_t entries;
        std::vector<std::string> logLines;
    };

    const Case cases[] = {
        { "depth 1: the start page alone", DEFAULT_FLAGS | OPT_MAX_DEPTH, 1, 1, { "* Depth: 1" } },
        { "depth 2: the start page and what it leads to", DEFAULT_FLAGS | OPT_MAX_DEPTH, 2, 12,
            {} },
        { "scope down: the upward link stays out", (DEFAULT_FLAGS & ~OPT_SCOPE_MASK) | SCOPE_DOWN,
            0, 14, { "* Links: down", "* '" + site.url("/top.html") + "' is upward." } },
        { "links off: images only", DEFAULT_FLAGS & ~OPT_LINKS, 0, 3, { "* Links: none" } },
        { "applets from this server", DEFAULT_FLAGS | OPT_APPLETS, 0, 18,
            { "* Applets: this server",
                "* Want applet '" + site.url("/docs/applets/Hello.class") + "'!",
                "* Want applet '" + site.url("/docs/Second.class") + "'!",
                "* Want applet '" + site.url("/docs/media/clip.swf") + "'!" } },
        { "images from other servers too", DEFAULT_FLAGS | OPT_IMAGES_OTHER_SERVERS, 0, 16,
            { "* Images: other servers", "* Want image 'http://other.invalid/remote.gif'!",
                "Unknown host 'other.invalid'!" } },
        { "scope all: other hosts and their redirects are followed",
            (DEFAULT_FLAGS & ~OPT_SCOPE_MASK) | SCOPE_ALL, 0, 17,
            { "* Links: all", "* Want link 'http://other.invalid/elsewhere.html'!",
                "Redirected to 'http://other.invalid/'.", "Unknown host 'other.invalid'!" } },
        { "only gif links", DEFAULT_FLAGS | OPT_TYPES_INCLUDING, 0, 3,
            { "* Types: including gif",
                "* '" + site.url("/docs/page1.html") + "' has unwanted extension." } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness harness;
        harness.settings.flags = c.flags;
        harness.settings.maxDepth = c.maxDepth;
        harness.settings.ext.set("gif");
        const RunOutcome got = harness.run(start);
        EXPECT_EQ(got.entries.size(), c.entries) << got.log;
        for (const auto& line : c.logLines)
            EXPECT_TRUE(has_line(got, line)) << "missing: " << line << "\n" << got.log;
    }
}

TEST(Run, UnknownHostIsRetriedAtTheEnd)
{
    RunHarness harness;
    harness.settings.maxRetries = 2;
    const RunOutcome got = harness.run("http://no-such-host.invalid/");
    ASSERT_EQ(got.entries.size(), 3u);
    for (const auto& entry : got.entries) {
        EXPECT_EQ(entry.url, "http://no-such-host.invalid/");
        EXPECT_EQ(entry.state, ENTRY_FAILED);
    }
    std::size_t tries = 0;
    for (std::size_t at = 0;
         (at = got.log.find("Unknown host 'no-such-host.invalid'!", at)) != std::string::npos; ++at)
        ++tries;
    EXPECT_EQ(tries, 3u);
}

// The settings lines a run starts its log with: page parts get a line of
// their own right after the images line, and only while they are on, so a
// run without them logs what it always did.
TEST(Run, SettingsLinesOpenTheLog)
{
    struct Case {
        const char* name;
        std::uint32_t flags;
        std::uint32_t logMask;
        std::vector<std::string> lines;
    };

    const std::uint32_t noImages = DEFAULT_FLAGS & ~OPT_IMAGES;
    const Case cases[] = {
        { "parts off", DEFAULT_FLAGS, 15,
            { "* Links: same server", "* Types: all", "* Images: this server",
                "* Modified items only" } },
        { "parts from this server", DEFAULT_FLAGS | OPT_PAGE_PARTS, 15,
            { "* Links: same server", "* Types: all", "* Images: this server",
                "* Page parts: this server", "* Modified items only" } },
        { "parts from other servers, applets too",
            DEFAULT_FLAGS | OPT_IMAGES_OTHER_SERVERS | OPT_PAGE_PARTS | OPT_APPLETS, 15,
            { "* Links: same server", "* Types: all", "* Images: other servers",
                "* Page parts: other servers", "* Applets: this server",
                "* Modified items only" } },
        { "parts without images", noImages | OPT_PAGE_PARTS | OPT_APPLETS, 15,
            { "* Links: same server", "* Types: all", "* Page parts: this server",
                "* Applets: this server", "* Modified items only" } },
        { "the other-servers bit alone decides",
            noImages | OPT_IMAGES_OTHER_SERVERS | OPT_PAGE_PARTS, 15,
            { "* Links: same server", "* Types: all", "* Page parts: other servers",
                "* Modified items only" } },
        { "no debug lines", DEFAULT_FLAGS | OPT_PAGE_PARTS, 7, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness harness;
        harness.settings.flags = c.flags;
        harness.settings.logMask = c.logMask;
        const RunOutcome got = harness.run("http://no-such-host.invalid/");
        std::vector<std::string> lines;
        std::istringstream log(got.log);
        for (std::string line; std::getline(log, line);) {
            if (line.rfind("Trying '", 0) == 0)
                break;
            if (!line.empty())
                lines.push_back(line);
        }
        EXPECT_EQ(lines, c.lines) << got.log;
    }
}

TEST(Run, RejectedUrls)
{
    struct Case {
        const char* url;
        const char* itemText;
        std::string logLine;
    };

    const std::string longPath = "http://host.invalid/" + std::string(300, 'p');
    const Case cases[] = {
        { "ftp://files.invalid/x", "not HTTP", "'ftp://files.invalid/x' is not a HTTP-URL!" },
        { "files.invalid", "not HTTP", "'files.invalid' is not a HTTP-URL!" },
        { "http:///path", "no host name", "No host name specified!" },
        { "http://../x", "no host name", "No host name specified!" },
        { "http://.hidden.invalid/x", "no host name", "No host name specified!" },
        { longPath.c_str(), "URL too long", "URL too long!" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        RunHarness harness;
        const RunOutcome got = harness.run(c.url);
        ASSERT_EQ(got.entries.size(), 1u);
        EXPECT_EQ(got.entries[0].state, ENTRY_FAILED);
        EXPECT_TRUE(has_line(got, c.logLine)) << got.log;
        EXPECT_TRUE(has_line(got, "Done.")) << got.log;
        bool sawText = false;
        for (const auto& note : got.notifications)
            sawText
                = sawText || (note.kind == Notification::STATUS_TEXT && note.text == c.itemText);
        EXPECT_TRUE(sawText);
    }
}

// Each redirect of nginx's chains adds an "x" to the path, so every target is
// new to the queue and only the redirect limit can end an endless chain.
TEST(Run, RedirectChainsEndAfterTwentyRedirects)
{
    test::TempDir root;
    const std::string twenty(20, 'x');
    root.write("s" + twenty, "<html>the end of a chain of twenty</html>");
    test::NginxServer nginx(root.path(),
        "location /r { return 302 http://127.0.0.1:$server_port${uri}x; }\n"
        "location ~ \"^/sx{0,19}$\" { return 302 http://127.0.0.1:$server_port${uri}x; }\n");
    ASSERT_TRUE(nginx.running()) << nginx.error();
    static_assert(MAX_REDIRECTS == 20);

    struct Case {
        const char* name;
        std::string start; // a path on nginx
        bool stopped; // the last entry's redirect is not followed
    };

    const Case cases[] = {
        { "endless: the twenty-first redirect is not followed", "/r", true },
        { "twenty redirects, then the page", "/s", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness harness;
        const RunOutcome got = harness.run(nginx.url(c.start));
        ASSERT_EQ(got.entries.size(), 21u) << got.log;
        std::size_t redirected = 0;
        for (std::size_t i = 0; i < got.entries.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got.entries[i].url, nginx.url(c.start + std::string(i, 'x')));
            EXPECT_EQ(got.entries[i].state, ENTRY_DONE);
            EXPECT_EQ(got.entries[i].depth, 1);
            if (has_line(got, "Redirected to '" + got.entries[i].url + "'."))
                ++redirected;
        }
        EXPECT_EQ(redirected, 20u) << got.log;
        const std::string beyond = nginx.url(c.start + twenty + "x");
        EXPECT_EQ(has_line(got, "Too many redirects, not following '" + beyond + "'."), c.stopped)
            << got.log;
        EXPECT_TRUE(has_line(got, "Done.")) << got.log;
        std::size_t statusRedirected = 0;
        for (const auto& note : got.notifications) {
            if (note.kind == Notification::STATUS_TEXT && note.text == "redirected")
                ++statusRedirected;
        }
        EXPECT_EQ(statusRedirected, c.stopped ? 21u : 20u);
    }
}

TEST(Run, StopAndSkipDuringAStalledTransfer)
{
    const std::string stalled
        = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n\r\n<html>";
    {
        SCOPED_TRACE("Skip: the item fails and comes back at the end of the queue");
        test::LoopbackServer server(
            { test::ScriptedReply { stalled, true, test::ScriptedReply::STALL },
                test::ScriptedReply {
                    "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nsecond try" } });
        RunHarness harness;
        harness.settings.maxRetries = 1;
        const RunOutcome got
            = harness.run(server.url("/slow.html"), [&](RetrievalJob& job, test::RecordingWindow&) {
                  ASSERT_TRUE(server.wait_for_requests(1, 10s));
                  std::this_thread::sleep_for(100ms);
                  skip_item(job);
              });
        ASSERT_EQ(got.entries.size(), 2u) << got.log;
        EXPECT_EQ(got.entries[0].state, ENTRY_FAILED);
        EXPECT_EQ(got.entries[1].state, ENTRY_DONE);
        EXPECT_TRUE(has_line(got, "Error receiving data: Software caused connection abort!"))
            << got.log;
        EXPECT_EQ(test::read_file(harness.data() / "127.0.0.1" / "slow.html"), "second try");
    }
    {
        SCOPED_TRACE("Stop: the item fails and nothing else is taken");
        test::LoopbackServer server(
            { test::ScriptedReply { stalled, true, test::ScriptedReply::STALL } });
        RunHarness harness;
        harness.settings.maxRetries = 3;
        const RunOutcome got
            = harness.run(server.url("/slow.html"), [&](RetrievalJob& job, test::RecordingWindow&) {
                  ASSERT_TRUE(server.wait_for_requests(1, 10s));
                  std::this_thread::sleep_for(100ms);
                  stop_run(job);
              });
        ASSERT_GE(got.entries.size(), 1u);
        EXPECT_EQ(got.entries[0].state, ENTRY_FAILED);
        EXPECT_TRUE(has_line(got, "Error receiving data: Software caused connection abort!"))
            << got.log;
        EXPECT_TRUE(has_line(got, "Done.")) << got.log;
        EXPECT_EQ(got.log.find("Trying", got.log.find("Error receiving")), std::string::npos)
            << "no entry is taken after the stop\n"
            << got.log;
        EXPECT_EQ(got.notifications.back().kind, Notification::RUN_ENDED);
    }
}

TEST(Run, SizeLimit)
{
    struct Case {
        const char* name;
        std::string reply;
        std::int32_t state;
        const char* logLine;
        std::size_t stored; // bytes of the stored file; 0: none
    };

    const std::string header = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n";
    const Case cases[] = {
        { "announced above the limit: skipped",
            header + "Content-Length: 6000\r\n\r\n" + std::string(6000, 'x'), ENTRY_SKIPPED,
            "Item too large (6000 bytes), skipping", 0 },
        { "unannounced: cut after the block that passes the limit",
            header + "\r\n" + std::string(20000, 'x'), ENTRY_DONE,
            "Max size reached, stopping download", 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LoopbackServer server({ test::ScriptedReply { c.reply } });
        RunHarness harness;
        harness.settings.flags = DEFAULT_FLAGS | OPT_MAX_SIZE;
        harness.settings.maxSize = 5000;
        const RunOutcome got = harness.run(server.url("/big.bin"));
        ASSERT_EQ(got.entries.size(), 1u) << got.log;
        EXPECT_EQ(got.entries[0].state, c.state);
        EXPECT_TRUE(has_line(got, "* Size: 5000")) << got.log;
        EXPECT_TRUE(has_line(got, c.logLine)) << got.log;
        const auto file = harness.data() / "127.0.0.1" / "big.bin";
        if (c.stored == 0) {
            EXPECT_FALSE(std::filesystem::exists(file));
        } else {
            ASSERT_TRUE(std::filesystem::exists(file));
            EXPECT_GT(std::filesystem::file_size(file), 5000u);
            EXPECT_LT(std::filesystem::file_size(file), 20000u);
        }
    }
}

TEST(Run, WindowMayFreeTheJobWhenTheRunEnds)
{
    RunHarness harness;
    test::RecordingWindow window;
    std::unique_ptr<RetrievalJob> job;
    std::mutex handoff;
    window.onRunEnded = [&] {
        std::lock_guard guard(handoff);
        free_run(job);
    };
    {
        std::lock_guard guard(handoff);
        job = start_run(harness.settings, "ftp://nothing.invalid/", window);
        ASSERT_NE(job, nullptr);
    }
    ASSERT_TRUE(window.wait_for_end(30s));
    std::lock_guard guard(handoff);
    EXPECT_EQ(job, nullptr);
}

} // namespace
} // namespace tamrix
