// Whole runs over IPv6 against a real nginx on loopback: a server on [::1]
// only, reached by its literal and by a name; a name with addresses of both
// families; and a name whose IPv6 address never answers, which the run
// leaves for its IPv4 address after the attempt delay. Each test runs in a
// process of its own, with a hosts file of its own.
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "http/peer.h"
#include "retrieval/run.h"
#include "support/full_listener.h"
#include "support/nginx_server.h"
#include "support/private_hosts.h"
#include "support/run_observer.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using test::NginxListen;
using test::NginxServer;
using test::Observed;
using test::RunObserver;

// An index page that links to a few pages, each with an image.
struct SmallSite {
    explicit SmallSite(int pageCount)
        : pages(pageCount)
    {
        std::string index = "<html><body>\n";
        for (int k = 1; k <= pages; ++k) {
            const std::string n = std::to_string(k);
            index += "<a href=\"p" + n + ".html\">page " + n + "</a>\n";
            folder.write("p" + n + ".html",
                "<html><body><h1>Page " + n + "</h1><img src=\"i" + n
                    + ".gif\"><a href=\"index.html\">up</a></body></html>\n");
            folder.write("i" + n + ".gif", "GIF89a" + std::string(300, static_cast<char>('a' + k)));
        }
        folder.write("index.html", index + "</body></html>\n");
    }

    std::size_t files() const { return static_cast<std::size_t>(pages) * 2 + 1; }

    test::TempDir folder;
    int pages;
};

int state_of(const std::string& entry)
{
    std::istringstream fields(entry);
    std::string url;
    int state = -1;
    fields >> url >> state;
    return state;
}

// Every file of the site was stored below data/<folder>, and every entry is done.
void expect_copied(const SmallSite& site, const RunObserver& harness, const Observed& seen,
    const std::string& folder)
{
    const std::string log = test::read_file(harness.log_file());
    EXPECT_EQ(seen.entries.size(), site.files()) << log;
    for (const std::string& entry : seen.entries)
        EXPECT_EQ(state_of(entry), ENTRY_DONE) << entry << "\n" << log;
    for (const auto& file : std::filesystem::directory_iterator(site.folder.path())) {
        const std::string name = file.path().filename().string();
        EXPECT_EQ(test::read_file(harness.data() / folder / name), test::read_file(file.path()))
            << folder << "/" << name;
    }
}

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// nginx listens on [::1] only: the run reaches it by its literal, stored in
// the literal's folder, and by a name that has only that address, with one
// connection per URL and with kept connections.
TEST(RunOverIpv6, AServerOnIpv6LoopbackOnly)
{
    const test::PrivateHosts hosts("::1 six.test\n");
    ASSERT_TRUE(hosts.ok()) << hosts.error();
    const SmallSite site(3);
    NginxServer server(site.folder.path(), {}, std::nullopt, NginxListen::IPV6);
    ASSERT_TRUE(server.running()) << server.error();
    const std::string port = std::to_string(server.port());

    struct Case {
        const char* start;
        const char* folder;
        const char* connected;
    };

    const Case cases[] = {
        { "http://[::1]:", "[..1]", "Connected to '[::1]'..." },
        { "http://[0:0::1]:", "[..1]", "Connected to '[0:0::1]'..." },
        { "http://six.test:", "six.test", "Connected to 'six.test'..." },
    };
    for (const Case& c : cases) {
        for (const bool keepAlive : { false, true }) {
            SCOPED_TRACE(std::string(c.start) + (keepAlive ? ", kept connections" : ""));
            RunObserver harness(keepAlive ? 3 : 1);
            harness.settings.keepAlive = keepAlive;
            harness.settings.maxDepth = 3;
            const Observed seen = harness.run(c.start + port + "/index.html");
            expect_copied(site, harness, seen, c.folder);
            const std::string log = test::read_file(harness.log_file());
            EXPECT_GT(count_of(log, std::string("  ") + c.connected + "\n"), 0u) << log;
        }
    }
}

// A name with an address of each family, and nginx on both: the run gets
// the whole site under the name's folder, as from a name with one address.
TEST(RunOverIpv6, ANameWithAddressesOfBothFamilies)
{
    const test::PrivateHosts hosts("127.0.0.1 both.test\n::1 both.test\n");
    ASSERT_TRUE(hosts.ok()) << hosts.error();
    ASSERT_EQ(resolve_peer("both.test", 80).size(), 2u);
    const SmallSite site(3);
    NginxServer server(site.folder.path(), {}, std::nullopt, NginxListen::BOTH);
    ASSERT_TRUE(server.running()) << server.error();
    for (const std::uint32_t connections : { 1u, 4u }) {
        SCOPED_TRACE("connections " + std::to_string(connections));
        RunObserver harness(connections);
        harness.settings.maxDepth = 3;
        const Observed seen
            = harness.run("http://both.test:" + std::to_string(server.port()) + "/index.html");
        expect_copied(site, harness, seen, "both.test");
    }
}

// A listener on [::1] whose accept queue is full: SYNs to it are dropped, so
// a connect there never ends by itself.
class SilentIpv6Port {
public:
    explicit SilentIpv6Port(std::uint16_t port)
        : listener(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0))
        , filler(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        const int on = 1;
        ::setsockopt(listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        bound = ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::listen(listener.get(), 0) == 0
            // One connection, never accepted, fills a queue of backlog 0.
            && ::connect(filler.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    bool bound = false;

private:
    UniqueFd listener;
    UniqueFd filler;
};

// The name's IPv6 address comes first but never answers: each connection
// goes to IPv4 after the attempt delay, not after the kernel's timeout, and
// the run's time shows one delay per connection.
TEST(RunOverIpv6, ASilentIpv6AddressFallsBackToIpv4)
{
    const test::PrivateHosts hosts("::1 late.test\n127.0.0.1 late.test\n");
    ASSERT_TRUE(hosts.ok()) << hosts.error();
    const std::vector<PeerAddress> order = resolve_peer("late.test", 80);
    ASSERT_EQ(order.size(), 2u);
    ASSERT_EQ(order.front().family(), AF_INET6) << "the system prefers ::1";
    const SmallSite site(2);
    NginxServer server(site.folder.path());
    ASSERT_TRUE(server.running()) << server.error();
    const SilentIpv6Port silent(server.port());
    ASSERT_TRUE(silent.bound);

    RunObserver harness(1);
    harness.settings.maxDepth = 3;
    const auto started = std::chrono::steady_clock::now();
    const Observed seen
        = harness.run("http://late.test:" + std::to_string(server.port()) + "/index.html");
    const auto took = std::chrono::steady_clock::now() - started;
    expect_copied(site, harness, seen, "late.test");
    // One connection per URL, each after one attempt delay of 250 ms.
    const auto connections = static_cast<int>(site.files());
    EXPECT_GE(took, connections * 240ms);
    EXPECT_LT(took, connections * 300ms + 2s);
}

// Neither address of the name answers: Stop ends the race under way at
// once, and the run with it.
TEST(RunOverIpv6, StopEndsARaceUnderWay)
{
    const test::PrivateHosts hosts("::1 mute.test\n127.0.0.1 mute.test\n");
    ASSERT_TRUE(hosts.ok()) << hosts.error();
    test::FullListener silentFour;
    const SilentIpv6Port silentSix(silentFour.port());
    ASSERT_TRUE(silentSix.bound);
    for (const std::uint32_t connections : { 1u, 3u }) {
        SCOPED_TRACE("connections " + std::to_string(connections));
        RunObserver harness(connections);
        std::chrono::steady_clock::time_point stopped;
        const Observed seen = harness.run(
            "http://mute.test:" + std::to_string(silentFour.port()) + "/", [&](RetrievalJob& job) {
                // Both attempts are under way after the attempt delay.
                std::this_thread::sleep_for(400ms);
                stopped = std::chrono::steady_clock::now();
                stop_run(job);
            });
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
        ASSERT_FALSE(seen.entries.empty());
        EXPECT_EQ(state_of(seen.entries[0]), ENTRY_FAILED) << test::read_file(harness.log_file());
        // Its retry waits in the queue, not taken after Stop.
        for (std::size_t i = 1; i < seen.entries.size(); ++i)
            EXPECT_EQ(state_of(seen.entries[i]), ENTRY_PENDING) << seen.entries[i];
        silentFour.release();
    }
}

} // namespace
} // namespace tamrix
