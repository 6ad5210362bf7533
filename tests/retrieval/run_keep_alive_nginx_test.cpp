// Runs on kept connections against a real nginx on loopback: the same
// results as one connection per URL, plain and over TLS; connections reused
// within the run's limit, and new ones when nginx closes kept ones; one TLS
// handshake per connection; gzip bodies stored as the uncompressed ones.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_site.h"
#include "support/nginx_server.h"
#include "support/run_observer.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using test::NginxRequest;
using test::Observed;
using test::RunObserver;

// The requests after the first `before`. nginx writes a request's line once
// its reply is sent, which may be after the run has read the reply: waits up
// to 5 s for count of them.
std::vector<NginxRequest> requests_after(
    const test::NginxServer& server, std::size_t before, std::size_t count = 0)
{
    std::vector<NginxRequest> seen = server.requests();
    for (int tries = 0; tries < 500 && seen.size() < before + count; ++tries) {
        std::this_thread::sleep_for(10ms);
        seen = server.requests();
    }
    seen.erase(
        seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(std::min(before, seen.size())));
    return seen;
}

// Requests per connection.
std::map<std::uint64_t, std::size_t> per_connection(const std::vector<NginxRequest>& requests)
{
    std::map<std::uint64_t, std::size_t> count;
    for (const NginxRequest& request : requests)
        ++count[request.connection];
    return count;
}

std::size_t most_on_one(const std::vector<NginxRequest>& requests)
{
    std::size_t most = 0;
    for (const auto& [connection, count] : per_connection(requests))
        most = std::max(most, count);
    return most;
}

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Requests a run sent, from its log: one connect or reuse line each.
std::size_t requests_sent(const std::string& logFile)
{
    const std::string log = test::read_file(logFile);
    return count_of(log, "  Connected to '") + count_of(log, "  Reusing the connection to '");
}

// The state field of an Observed entry ("url state depth").
int state_of(const std::string& entry)
{
    std::istringstream fields(entry);
    std::string url;
    int state = -1;
    fields >> url >> state;
    return state;
}

// The most sockets of this process connected at once to each port, sampled
// while the object lives.
class MostConnections {
public:
    explicit MostConnections(std::vector<std::uint16_t> watched)
        : ports(std::move(watched))
        , most(ports.size(), 0)
        , sampler([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                {
                    std::lock_guard guard(lock);
                    for (std::size_t i = 0; i < ports.size(); ++i)
                        most[i] = std::max(most[i], test::connections_to(ports[i]));
                }
                std::this_thread::sleep_for(1ms);
            }
        })
    { }

    std::size_t of(std::uint16_t port) const
    {
        std::lock_guard guard(lock);
        const auto at = std::find(ports.begin(), ports.end(), port);
        return at == ports.end() ? 0 : most[static_cast<std::size_t>(at - ports.begin())];
    }

private:
    const std::vector<std::uint16_t> ports;
    mutable std::mutex lock;
    std::vector<std::size_t> most;
    std::jthread sampler; // last: stops and joins before the rest goes
};

// A site of pages that compress well: index.html links p1.html to pN.html
// (extraLinks right after p1), each page shows iK.gif (bytes that do not
// compress) and links back; notes.txt is text.
struct GeneratedSite {
    explicit GeneratedSite(int pageCount, const std::string& extraLinks = {})
        : pages(pageCount)
    {
        std::string filler;
        for (int k = 0; k < 40; ++k)
            filler += "<p>Kept connections carry one request after another.</p>\n";
        std::string index = "<html><body>\n";
        for (int k = 1; k <= pages; ++k) {
            const std::string n = std::to_string(k);
            index += "<a href=\"p" + n + ".html\">page " + n + "</a>\n";
            if (k == 1)
                index += extraLinks;
            folder.write("p" + n + ".html",
                "<html><body><h1>Page " + n + "</h1>\n" + filler + "<img src=\"i" + n
                    + ".gif\"><a href=\"index.html\">up</a></body></html>\n");
            std::string image = "GIF89a";
            std::uint32_t noise = 2'654'435'761u * static_cast<std::uint32_t>(k);
            for (int i = 0; i < 1500; ++i) {
                noise = noise * 1'103'515'245u + 12'345u;
                image.push_back(static_cast<char>(noise >> 24));
            }
            folder.write("i" + n + ".gif", image);
        }
        index += "<a href=\"notes.txt\">notes</a>\n" + filler + "</body></html>\n";
        folder.write("index.html", index);
        std::string notes;
        for (int k = 0; k < 200; ++k)
            notes += "line " + std::to_string(k % 10) + " of the notes, much like the others\n";
        folder.write("notes.txt", notes);
    }

    // index.html, the pages, their images and notes.txt.
    std::size_t files() const { return 2 * static_cast<std::size_t>(pages) + 2; }

    // index.html, the pages and notes.txt: what nginx compresses.
    std::size_t texts() const { return static_cast<std::size_t>(pages) + 2; }

    int pages;
    test::TempDir folder;
};

// One connection per URL and kept connections, at 1 and 8 connections, give
// the same first run and the same conditional second run of the fixture
// site, save the lines that name the connection.
TEST(KeepAliveWithNginx, FixtureSiteGivesTheSameRunsAsOneConnectionPerUrl)
{
    for (const bool overTls : { false, true }) {
        SCOPED_TRACE(overTls ? "over TLS" : "plain");
        std::optional<test::TestCertificates> certificates;
        std::optional<test::TrustedCaFile> trust;
        std::optional<test::NginxTls> tls;
        if (overTls) {
            certificates.emplace();
            ASSERT_TRUE(certificates->ok());
            trust.emplace(certificates->ca_file());
            tls = certificates->server("good");
        }
        test::FixtureSite site({}, tls);
        ASSERT_TRUE(site.nginx->running()) << site.nginx->error();
        const std::string start = site.url("/docs/index.html");

        RunObserver one(1);
        one.maskConnectionLines = true;
        const Observed first = one.run(start);
        std::size_t sent = requests_sent(one.log_file());
        const Observed second = one.run(start);
        sent += requests_sent(one.log_file());
        ASSERT_GT(first.entries.size(), 10u);

        for (const std::uint32_t connections : { 1u, 8u }) {
            for (const bool keepAlive : { false, true }) {
                if (connections == 1 && !keepAlive)
                    continue;
                SCOPED_TRACE("connections " + std::to_string(connections)
                    + (keepAlive ? ", kept" : ", one per URL"));
                RunObserver other(connections);
                other.maskConnectionLines = true;
                other.settings.keepAlive = keepAlive;
                const std::size_t before = sent;
                expect_same(first, other.run(start));
                const std::string firstLog = test::read_file(other.log_file());
                sent += requests_sent(other.log_file());
                expect_same(second, other.run(start));
                sent += requests_sent(other.log_file());
                EXPECT_EQ(test::connections_to(site.nginx->port()), 0u)
                    << "kept connections end with the run";
                if (!keepAlive)
                    continue;
                // The runs did keep their connections.
                EXPECT_GT(count_of(firstLog, "  Reusing the connection to '127.0.0.1'...\n"), 0u)
                    << firstLog;
                const std::vector<NginxRequest> served
                    = requests_after(*site.nginx, before, sent - before);
                EXPECT_GT(most_on_one(served), 1u) << site.nginx->access_log();
                for (const NginxRequest& request : served)
                    EXPECT_TRUE(request.request.ends_with(" HTTP/1.1")) << request.request;
            }
        }
    }
}

// nginx ends a connection after its third request and when it sat idle for
// a second. The run opens new ones as it needs them, never more than its
// limit at once to one server, and gets every file.
TEST(KeepAliveWithNginx, ReusesWithinTheLimitAndGetsPastConnectionsTheServerEnds)
{
    // The slow page comes from another server at 1 KiB/s, so the first
    // server's kept connection sits idle well past its timeout.
    test::TempDir slowFolder;
    slowFolder.write("slow.html", "<html>" + std::string(2200, 's') + "</html>");
    test::NginxServer slow(slowFolder.path(), "location = /slow.html { limit_rate 1k; }");
    ASSERT_TRUE(slow.running()) << slow.error();
    const GeneratedSite site(12, "<a href=\"" + slow.url("/slow.html") + "\">slow</a>\n");
    test::NginxServer server(site.folder.path(), "keepalive_requests 3; keepalive_timeout 1s;");
    ASSERT_TRUE(server.running()) << server.error();

    for (const std::uint32_t connections : { 1u, 2u, 4u }) {
        SCOPED_TRACE("connections " + std::to_string(connections));
        const std::size_t before = server.requests().size();
        RunObserver harness(connections);
        harness.settings.keepAlive = true;
        harness.settings.maxDepth = 3;
        harness.settings.flags = (harness.settings.flags & ~OPT_SCOPE_MASK) | SCOPE_ALL;
        Observed seen;
        std::size_t mostAtOnce = 0;
        {
            const MostConnections most({ server.port() });
            seen = harness.run(server.url("/index.html"));
            mostAtOnce = most.of(server.port());
        }
        const std::string log = test::read_file(harness.log_file());

        EXPECT_LE(mostAtOnce, connections);
        EXPECT_EQ(seen.entries.size(), site.files() + 1) << log;
        for (const std::string& entry : seen.entries)
            EXPECT_EQ(state_of(entry), ENTRY_DONE) << entry << "\n" << log;
        const auto stored = harness.data() / "127.0.0.1";
        for (const auto& file : std::filesystem::directory_iterator(site.folder.path())) {
            const std::string name = file.path().filename().string();
            EXPECT_EQ(test::read_file(stored / name), test::read_file(file.path())) << name;
        }
        EXPECT_EQ(test::read_file(stored / "slow.html"),
            test::read_file(slowFolder.path() / "slow.html"));

        const std::vector<NginxRequest> served = requests_after(server, before, site.files());
        ASSERT_EQ(served.size(), site.files()) << "each file asked for once\n"
                                               << server.access_log();
        EXPECT_GT(most_on_one(served), 1u) << server.access_log();
        EXPECT_GT(per_connection(served).size(), connections)
            << "nginx ended connections after three requests\n"
            << server.access_log();
        if (connections == 1) {
            // index.html and p1.html, then the slow page: the connection went
            // idle before its third request and nginx ended it.
            ASSERT_GE(served.size(), 3u);
            EXPECT_EQ(served[0].request, "GET /index.html HTTP/1.1");
            EXPECT_EQ(served[1].request, "GET /p1.html HTTP/1.1");
            EXPECT_EQ(served[1].connection, served[0].connection);
            EXPECT_NE(served[2].connection, served[0].connection) << server.access_log();
        }
        EXPECT_EQ(test::connections_to(server.port()), 0u);
    }
}

// Over TLS a kept connection makes one handshake for all its requests; only
// connections opened before any session was kept make a full one.
TEST(KeepAliveWithNginx, OneTlsHandshakePerKeptConnection)
{
    const test::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok());
    const test::TrustedCaFile trust(certificates.ca_file());
    const GeneratedSite site(12);
    test::NginxServer server(site.folder.path(), {}, certificates.server("good"));
    ASSERT_TRUE(server.running()) << server.error();
    constexpr std::uint32_t CONNECTIONS = 2;
    RunObserver harness(CONNECTIONS);
    harness.settings.keepAlive = true;
    harness.settings.maxDepth = 3;
    const Observed seen = harness.run(server.url("/index.html"));
    const std::string log = test::read_file(harness.log_file());
    EXPECT_EQ(seen.entries.size(), site.files()) << log;

    const std::vector<NginxRequest> served = requests_after(server, 0, site.files());
    ASSERT_EQ(served.size(), site.files()) << server.access_log();
    std::set<std::uint64_t> full;
    for (const NginxRequest& request : served) {
        if (!request.tlsReused)
            full.insert(request.connection);
    }
    const std::size_t opened = per_connection(served).size();
    EXPECT_LE(full.size(), CONNECTIONS) << server.access_log();
    EXPECT_LE(opened * 4, served.size()) << server.access_log();
    // The run's side: one handshake line per connection nginx saw.
    EXPECT_EQ(count_of(log, "  TLS with '127.0.0.1' ("), opened) << log;
    EXPECT_EQ(count_of(log, ", full handshake).\n"), full.size()) << log;
}

// nginx compresses the pages and the text for HTTP/1.1 clients that accept
// gzip: the stored files are those of an uncompressed run, and fewer bytes
// came over the wire.
TEST(KeepAliveWithNginx, GzipRepliesAreStoredAsTheUncompressedOnes)
{
    const GeneratedSite site(6,
        "<a href=\"old.html\">moved</a>\n<a href=\"missing.html\">not there</a>\n"
        "<a href=\"sub/\">a folder</a>\n");
    std::filesystem::create_directory(site.folder.path() / "sub");
    site.folder.write("sub/index.html", "<html>the folder's page</html>");
    test::NginxServer server(site.folder.path(),
        "gzip on; gzip_types text/css text/plain application/javascript; gzip_min_length 1; "
        "gzip_vary off; location = /old.html { return 302 /p2.html; }");
    ASSERT_TRUE(server.running()) << server.error();
    const std::string start = server.url("/index.html");

    // Total bytes of the last figures, and the sum of the received lines.
    const auto bytes_of = [](const Observed& seen, const std::string& log) {
        static const std::regex total(" total (\\d+) ");
        static const std::regex received("  (\\d+) Bytes received");
        std::pair<long long, long long> counted { -1, 0 };
        for (const std::string& note : seen.notes) {
            std::smatch figure;
            if (std::regex_search(note, figure, total))
                counted.first = std::stoll(figure[1]);
        }
        for (auto at = std::sregex_iterator(log.begin(), log.end(), received);
             at != std::sregex_iterator(); ++at)
            counted.second += std::stoll((*at)[1]);
        return counted;
    };

    RunObserver plain(1);
    plain.settings.maxDepth = 3;
    const Observed uncompressed = plain.run(start);
    const auto plainBytes = bytes_of(uncompressed, test::read_file(plain.log_file()));
    ASSERT_GT(plainBytes.first, 10'000);
    EXPECT_EQ(plainBytes.first, plainBytes.second);

    for (const std::uint32_t connections : { 1u, 4u }) {
        SCOPED_TRACE("connections " + std::to_string(connections));
        RunObserver kept(connections);
        kept.settings.keepAlive = true;
        kept.settings.maxDepth = 3;
        const Observed compressed = kept.run(start);
        const std::string log = test::read_file(kept.log_file());
        // The counts of bytes differ, in the log and the figures.
        Observed stored = compressed;
        stored.log = uncompressed.log;
        stored.notes = uncompressed.notes;
        expect_same(uncompressed, stored);
        EXPECT_GE(count_of(log, "  Content-Encoding: gzip\n"), site.texts()) << log;
        const auto keptBytes = bytes_of(compressed, log);
        EXPECT_EQ(keptBytes.first, keptBytes.second);
        EXPECT_LT(keptBytes.first * 2, plainBytes.first) << "the pages compress well";
    }
}

} // namespace
} // namespace tamrix
