// Whole runs with page parts against a server that makes up endless chains of
// parts: sheets importing sheets, sheets naming sheets in url(), scripts that
// come as pages linking onward. The depth limit ends every one of them.
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "retrieval/run.h"
#include "support/path_server.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using test::PathReply;

// Past this many requests the server answers 404 only, which ends a run that
// would otherwise go on for ever.
constexpr std::size_t REQUEST_CAP = 100;

PathReply reply(const std::string& type, const std::string& body)
{
    return { "HTTP/1.0 200 OK\r\nContent-Type: " + type
        + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body };
}

// The number in "/x/<n>.ext".
int number_in(const std::string& path)
{
    return std::stoi(path.substr(3));
}

// index.html names the first link of a chain in one of three ways; each
// generated item names the next one the same way.
PathReply endless_chains(const std::string& path)
{
    if (path == "/import.html")
        return reply("text/html", "<link rel=stylesheet href=\"/c/0.css\">");
    if (path == "/url.html")
        return reply("text/html", "<style>body { background: url(/u/0.css) }</style>");
    if (path == "/script.html")
        return reply("text/html", "<script src=\"/s/0.html\"></script>");
    if (path.rfind("/c/", 0) == 0) {
        const std::string next = std::to_string(number_in(path) + 1);
        return reply("text/css", "@import \"/c/" + next + ".css\";\n");
    }
    if (path.rfind("/u/", 0) == 0) {
        const std::string next = std::to_string(number_in(path) + 1);
        return reply("text/css", "p { background: url(/u/" + next + ".css) }\n");
    }
    if (path.rfind("/s/", 0) == 0 || path.rfind("/p/", 0) == 0) {
        const std::string next = std::to_string(number_in(path) + 1);
        return reply("text/html",
            "<script src=\"/s/" + next + ".html\"></script><a href=\"/p/" + next
                + ".html\">on</a>");
    }
    return { "HTTP/1.0 404 Not Found\r\n\r\n" };
}

struct ChainRun {
    std::vector<std::string> asked; // paths, in the order they came
    std::vector<std::string> entries; // "path depth", in queue order
};

ChainRun run_chain(const std::string& start, std::uint32_t maxDepth)
{
    std::atomic<std::size_t> served { 0 };
    test::PathServer server([&](const std::string& path, const std::string&, std::size_t) {
        if (served++ >= REQUEST_CAP)
            return PathReply { "HTTP/1.0 404 Not Found\r\n\r\n" };
        return endless_chains(path);
    });
    test::TempDir dir;
    Settings settings;
    settings.flags = DEFAULT_FLAGS | OPT_MAX_DEPTH | OPT_PAGE_PARTS | SCOPE_SAME_SERVER;
    settings.maxDepth = maxDepth;
    settings.maxRetries = 0;
    settings.dataPath.set(dir.file("data"));
    test::RecordingWindow window;
    ChainRun seen;
    auto job = start_run(settings, server.url(start), window);
    if (!job) {
        ADD_FAILURE() << "no run";
        return seen;
    }
    EXPECT_TRUE(window.wait_for_end(60s));
    const std::string root = server.url("");
    for (const StringEntry* entry = job->queue.head; entry; entry = entry->next)
        seen.entries.push_back(
            entry->text.substr(root.size()) + " " + std::to_string(entry->depth));
    free_run(job);
    for (const auto& request : server.requests())
        seen.asked.push_back(request.path);
    return seen;
}

TEST(RunPartDepth, EndlessChainsOfPartsEndAtTheDepthLimit)
{
    struct Case {
        const char* start;
        std::uint32_t maxDepth;
        std::vector<std::string> asked;
        std::vector<std::string> entries; // parts stay at depth 0, as shown before
    };

    const Case cases[] = {
        // The page's sheet is scanned, what it imports only fetched.
        { "/import.html", 2, { "/import.html", "/c/0.css", "/c/1.css" },
            { "/import.html 1", "/c/0.css 0", "/c/1.css 0" } },
        { "/import.html", 3, { "/import.html", "/c/0.css", "/c/1.css", "/c/2.css" },
            { "/import.html 1", "/c/0.css 0", "/c/1.css 0", "/c/2.css 0" } },
        // What a sheet's url() names counts a step too, as an @import does.
        { "/url.html", 2, { "/url.html", "/u/0.css", "/u/1.css" },
            { "/url.html 1", "/u/0.css 0", "/u/1.css 0" } },
        // A script that comes as a page is scanned as the page's part; its
        // script and link are a step beyond and only fetched.
        { "/script.html", 2, { "/script.html", "/s/0.html", "/s/1.html", "/p/1.html" },
            { "/script.html 1", "/s/0.html 0", "/s/1.html 0", "/p/1.html 1" } },
        { "/script.html", 3,
            { "/script.html", "/s/0.html", "/s/1.html", "/p/1.html", "/s/2.html", "/p/2.html" },
            { "/script.html 1", "/s/0.html 0", "/s/1.html 0", "/p/1.html 1", "/s/2.html 0",
                "/p/2.html 1" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " -d" + std::to_string(c.maxDepth));
        const ChainRun seen = run_chain(c.start, c.maxDepth);
        EXPECT_LT(seen.asked.size(), REQUEST_CAP) << "the chain was cut by the server only";
        if (seen.asked.size() >= REQUEST_CAP)
            continue;
        EXPECT_EQ(seen.asked, c.asked);
        EXPECT_EQ(seen.entries, c.entries);
    }
}

} // namespace
} // namespace tamrix
