// Runs with transfers ahead of the worker, against runs one entry at a time:
// the same files, attributes, queue, log and window notifications, only
// sooner; and Stop and Skip while transfers are in flight.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "base/unique_fd.h"
#include "retrieval/run.h"
#include "support/fixture_site.h"
#include "support/full_listener.h"
#include "support/path_server.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using test::Notification;
using test::PathReply;

// What a user can see of a run, with what may differ between two equal runs
// masked: timestamps, transfer rates, the server's Date, its port.
struct Observed {
    std::vector<std::string> entries; // "url state depth"
    std::vector<std::string> notes; // notifications, a run of figures as its last
    std::vector<std::string> log;
    std::map<std::string, std::string> tree; // path below the data folder: bytes, stamp, attributes
};

std::string masked(std::string text)
{
    // A body that came within the clock's millisecond has no rate.
    static const std::regex rate(" \\(\\d+ bytes, \\d+ cps\\)| \\(\\d+ cps\\)");
    static const std::regex port("127\\.0\\.0\\.1:\\d+");
    static const std::regex portLine("^\\* Port: \\d+$");
    static const std::regex date("^Date: .*$");
    static const std::regex folder("tamrix-test-[A-Za-z0-9]+");
    text = std::regex_replace(text, folder, "tamrix-test-X");
    text = std::regex_replace(text, rate, "");
    text = std::regex_replace(text, port, "127.0.0.1:PORT");
    text = std::regex_replace(text, portLine, "* Port: PORT");
    return std::regex_replace(text, date, "Date: #");
}

std::string attributes_of(const std::filesystem::path& file)
{
    std::string names(
        static_cast<std::size_t>(std::max<ssize_t>(0, listxattr(file.c_str(), nullptr, 0))), '\0');
    names.resize(static_cast<std::size_t>(
        std::max<ssize_t>(0, listxattr(file.c_str(), names.data(), names.size()))));
    std::set<std::string> sorted;
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const std::string name = names.c_str() + at;
        std::string value(static_cast<std::size_t>(std::max<ssize_t>(
                              0, getxattr(file.c_str(), name.c_str(), nullptr, 0))),
            '\0');
        getxattr(file.c_str(), name.c_str(), value.data(), value.size());
        // The reply's Date is the server's clock, not the run's doing.
        sorted.insert(name + "=" + (name == "user.HTTP.DATE" ? "#" : masked(value)));
    }
    std::string all;
    for (const std::string& each : sorted)
        all += each + ";";
    return all;
}

std::map<std::string, std::string> tree_of(const std::filesystem::path& data)
{
    std::map<std::string, std::string> tree;
    if (!std::filesystem::exists(data))
        return tree;
    for (const auto& item : std::filesystem::recursive_directory_iterator(data)) {
        const std::string name = std::filesystem::relative(item.path(), data).string();
        if (!item.is_regular_file()) {
            tree[name] = "folder";
            continue;
        }

        struct stat info { };

        stat(item.path().c_str(), &info);
        tree[name] = test::read_file(item.path()) + "|" + std::to_string(info.st_mtime) + "|"
            + attributes_of(item.path());
    }
    return tree;
}

// Files a run left half-written: their names start with ".tamrix-".
std::vector<std::string> leftovers(const std::filesystem::path& data)
{
    std::vector<std::string> found;
    if (!std::filesystem::exists(data))
        return found;
    for (const auto& item : std::filesystem::recursive_directory_iterator(data)) {
        if (item.path().filename().string().rfind(".tamrix-", 0) == 0)
            found.push_back(item.path().string());
    }
    return found;
}

// Client sockets of this process connected to port.
std::size_t connections_to(std::uint16_t port)
{
    std::set<std::string> ours;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (target.rfind("socket:[", 0) == 0)
            ours.insert(target.substr(8, target.size() - 9));
    }
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    std::size_t count = 0;
    char remote[16];
    std::snprintf(remote, sizeof remote, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, peer, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> peer >> state >> queues >> timer >> retransmits >> uid >> timeout
            >> inode;
        if (peer.size() >= 5 && peer.substr(peer.size() - 5) == remote && ours.count(inode))
            ++count;
    }
    return count;
}

struct ParallelHarness {
    Settings settings;
    test::TempDir dir;

    explicit ParallelHarness(std::uint32_t connections)
    {
        settings.flags = DEFAULT_FLAGS;
        settings.logMask = 15;
        settings.maxDepth = 2;
        settings.maxRetries = 1;
        settings.connections = connections;
        settings.dataPath.set(data().string());
        settings.logPath.set(dir.file("run.log"));
    }

    std::filesystem::path data() const { return dir.path() / "data"; }

    Observed run(const std::string& start, const std::function<void(RetrievalJob&)>& meanwhile = {})
    {
        std::filesystem::remove(dir.file("run.log"));
        test::RecordingWindow window;
        std::vector<int> rows(500);
        for (int& row : rows)
            window.records.push_back(&row);
        const auto row_of = [&](RecordHandle record) {
            const auto found = std::find(window.records.begin(), window.records.end(), record);
            return found == window.records.end() ? -1
                                                 : static_cast<int>(found - window.records.begin());
        };
        Observed seen;
        auto job = start_run(settings, start, window);
        EXPECT_NE(job, nullptr);
        if (!job)
            return seen;
        if (meanwhile)
            meanwhile(*job);
        EXPECT_TRUE(window.wait_for_end(60s));
        for (const StringEntry* entry = job->queue.head; entry; entry = entry->next) {
            seen.entries.push_back(masked(entry->text) + " " + std::to_string(entry->state) + " "
                + std::to_string(entry->depth));
        }
        free_run(job);

        const auto notes = window.notifications();
        for (std::size_t i = 0; i < notes.size(); ++i) {
            const Notification& note = notes[i];
            std::ostringstream text;
            switch (note.kind) {
            case Notification::FIGURES: {
                // How many progress steps a body takes is the network's doing.
                if (i + 1 < notes.size() && notes[i + 1].kind == Notification::FIGURES)
                    continue;
                const RunStatistics& f = note.figures;
                text << "figures " << masked(note.url) << " " << f.itemBytes << "/" << f.itemSize
                     << " total " << f.totalBytes << " got " << f.pagesRetrieved << " tried "
                     << f.pagesTried << " pending " << f.pending;
                break;
            }
            case Notification::STATUS_TEXT:
                text << "text #" << row_of(note.record) << " " << masked(note.text);
                break;
            case Notification::NEXT_ENTRY:
                text << "next #" << row_of(note.record);
                break;
            case Notification::QUEUED:
                text << "queued";
                for (const std::string& url : note.queued)
                    text << " " << masked(url);
                break;
            case Notification::RUN_ENDED:
                text << "end";
                break;
            }
            seen.notes.push_back(text.str());
        }
        static const std::regex stamp("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d  ");
        std::istringstream log(test::read_file(dir.file("run.log")));
        for (std::string line; std::getline(log, line);)
            seen.log.push_back(masked(std::regex_replace(line, stamp, "")));
        seen.tree = tree_of(data());
        return seen;
    }
};

const std::string& text_of(const std::string& line)
{
    return line;
}

std::string text_of(const std::pair<const std::string, std::string>& file)
{
    return file.first + " = " + file.second;
}

// Shows where two lists part, with a little of what comes before.
template<class List> void expect_same_list(const char* what, const List& expected, const List& got)
{
    if (expected == got)
        return;
    std::size_t at = 0;
    auto one = expected.begin();
    auto other = got.begin();
    while (one != expected.end() && other != got.end() && *one == *other) {
        ++one;
        ++other;
        ++at;
    }
    std::ostringstream where;
    where << what << " part at " << at << " of " << expected.size() << "/" << got.size();
    if (one != expected.end())
        where << "\n  expected: " << text_of(*one);
    if (other != got.end())
        where << "\n  got:      " << text_of(*other);
    ADD_FAILURE() << where.str();
}

void expect_same(const Observed& sequential, const Observed& parallel)
{
    expect_same_list("entries", sequential.entries, parallel.entries);
    expect_same_list("log", sequential.log, parallel.log);
    expect_same_list("notifications", sequential.notes, parallel.notes);
    expect_same_list("files", sequential.tree, parallel.tree);
}

TEST(RunInParallel, FixtureSiteGivesTheSameRunAsOneAtATime)
{
    test::FixtureSite site;
    ASSERT_TRUE(site.nginx->running()) << site.nginx->error();
    const std::string start = site.url("/docs/index.html");
    ParallelHarness one(1);
    const Observed first = one.run(start);
    const Observed second = one.run(start); // conditional: 304, pages scanned again
    ASSERT_GT(first.entries.size(), 10u);
    for (const std::uint32_t connections : { 2u, 8u, 16u }) {
        SCOPED_TRACE("connections " + std::to_string(connections));
        ParallelHarness many(connections);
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

Observed run_shuffled_site(ParallelHarness& harness, std::size_t& mostAtOnce)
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
    ParallelHarness one(1);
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
        ParallelHarness many(connections);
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

TEST(RunInParallel, StopAbortsEveryTransferAndLeavesTheEarlierCopies)
{
    // Pages 1 to 4 stall inside their bodies; 5 to 8 come whole and wait
    // for the worker.
    test::PathServer server([](const std::string& path, const std::string&, std::size_t nth) {
        return stalling_site(path, nth, 5);
    });
    ParallelHarness harness(8);
    const auto host = harness.data() / "127.0.0.1";
    std::filesystem::create_directories(host);
    for (int k = 1; k <= 8; ++k)
        std::ofstream(host / ("p" + std::to_string(k) + ".html")) << "earlier " << k;

    const Observed seen = harness.run(server.url("/index.html"), [&](RetrievalJob& job) {
        ASSERT_TRUE(server.wait_for_requests(9, 10s));
        // Every transfer has its body, whole or in part, in its temporary file.
        for (int tries = 0; tries < 1000 && leftovers(harness.data()).size() < 8; ++tries)
            std::this_thread::sleep_for(10ms);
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

TEST(RunInParallel, SkipAbandonsOnlyTheEntryInWork)
{
    test::PathServer server([](const std::string& path, const std::string&, std::size_t nth) {
        return stalling_site(path, nth, 2);
    });
    ParallelHarness harness(8);
    const Observed seen = harness.run(server.url("/index.html"), [&](RetrievalJob& job) {
        ASSERT_TRUE(server.wait_for_requests(9, 10s));
        std::this_thread::sleep_for(100ms);
        skip_item(job);
    });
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
    ParallelHarness harness(4);
    harness.settings.flags = (harness.settings.flags & ~OPT_SCOPE_MASK) | SCOPE_ALL;
    std::chrono::steady_clock::time_point stopped;
    const Observed seen = harness.run(server.url("/index.html"), [&](RetrievalJob& job) {
        ASSERT_TRUE(server.wait_for_requests(2, 10s));
        for (int tries = 0; tries < 1000 && !unanswering.someone_connecting(); ++tries)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(unanswering.someone_connecting()) << "the entry ahead is connecting";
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
