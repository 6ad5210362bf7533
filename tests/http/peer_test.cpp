#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "base/connection_slot.h"
#include "http/peer.h"
#include "support/private_hosts.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ip is a numeric IPv4 or IPv6 text, without brackets.
PeerAddress numeric(const char* ip, std::uint16_t port, std::uint32_t scope = 0)
{
    PeerAddress address;
    sockaddr_in ipv4 {};
    sockaddr_in6 ipv6 {};
    if (inet_pton(AF_INET, ip, &ipv4.sin_addr) == 1) {
        ipv4.sin_family = AF_INET;
        ipv4.sin_port = htons(port);
        std::memcpy(&address.storage, &ipv4, sizeof ipv4);
        address.length = sizeof ipv4;
    } else if (inet_pton(AF_INET6, ip, &ipv6.sin6_addr) == 1) {
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_port = htons(port);
        ipv6.sin6_scope_id = scope;
        std::memcpy(&address.storage, &ipv6, sizeof ipv6);
        address.length = sizeof ipv6;
    }
    return address;
}

std::vector<std::string> texts(const std::vector<PeerAddress>& addresses)
{
    std::vector<std::string> out;
    out.reserve(addresses.size());
    for (const PeerAddress& address : addresses)
        out.push_back(address_text(address));
    return out;
}

std::uint16_t port_of(const PeerAddress& address)
{
    if (address.family() == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address.storage).sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address.storage).sin6_port);
}

// A loopback port of one family. Closed: bound, not listening, so a connect
// is refused. Listening: the kernel completes connects that nobody accepts.
// Full: a backlog of 0 filled by one connection never accepted, so the kernel
// drops further SYNs and a connect hangs.
enum PortKind { PORT_CLOSED, PORT_LISTENING, PORT_FULL };

class LoopbackPort {
public:
    LoopbackPort(int family, PortKind kind)
        : socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0))
        , bound(numeric(family == AF_INET ? "127.0.0.1" : "::1", 0))
    {
        auto* where = reinterpret_cast<sockaddr*>(&bound.storage);
        EXPECT_EQ(::bind(socket.get(), where, bound.length), 0);
        EXPECT_EQ(::getsockname(socket.get(), where, &bound.length), 0);
        if (kind != PORT_CLOSED) {
            EXPECT_EQ(::listen(socket.get(), kind == PORT_FULL ? 0 : 16), 0);
        }
        if (kind == PORT_FULL) {
            filler = UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
            EXPECT_EQ(::connect(filler.get(), where, bound.length), 0);
        }
    }

    const PeerAddress& address() const { return bound; }

    std::uint16_t port() const { return port_of(bound); }

private:
    UniqueFd socket;
    UniqueFd filler;
    PeerAddress bound;
};

// Our connects to port still waiting for the peer's answer (SYN sent).
int connecting_to(std::uint16_t port)
{
    char remote[8];
    std::snprintf(remote, sizeof remote, ":%04X", port);
    int count = 0;
    for (const char* table : { "/proc/net/tcp", "/proc/net/tcp6" }) {
        std::ifstream lines(table);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, peer, state;
            fields >> slot >> local >> peer >> state;
            if (peer.size() > 5 && peer.ends_with(remote) && state == "02")
                ++count;
        }
    }
    return count;
}

bool wait_until(const std::function<bool()>& condition)
{
    for (const auto end = Clock::now() + 10s; Clock::now() < end;) {
        if (condition())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return condition();
}

// The socket is connected to address, blocking and closed on exec.
void expect_connected(const ConnectOutcome& outcome, const PeerAddress& address)
{
    ASSERT_TRUE(outcome.socket.valid()) << "errno " << outcome.error;
    EXPECT_EQ(address_text(outcome.address), address_text(address));
    PeerAddress peer;
    peer.length = sizeof peer.storage;
    ASSERT_EQ(
        getpeername(outcome.socket.get(), reinterpret_cast<sockaddr*>(&peer.storage), &peer.length),
        0);
    EXPECT_EQ(address_text(peer), address_text(address));
    EXPECT_EQ(fcntl(outcome.socket.get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(outcome.socket.get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(PeerAddressText, BothFamilies)
{
    struct Case {
        PeerAddress address;
        const char* expected;
    };

    const Case cases[] = {
        { numeric("127.0.0.1", 80), "127.0.0.1:80" },
        { numeric("10.1.2.3", 65535), "10.1.2.3:65535" },
        { numeric("::1", 8080), "[::1]:8080" },
        { numeric("2001:db8::a:0:0:1", 443), "[2001:db8::a:0:0:1]:443" },
        { numeric("::ffff:127.0.0.1", 1), "[::ffff:127.0.0.1]:1" },
        // Loopback is interface 1 in every network namespace.
        { numeric("fe80::1", 80, 1), "[fe80::1%lo]:80" },
        { PeerAddress {}, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(address_text(c.address), c.expected);
    }
}

TEST(PeerUnbracketed, OnlyAWholePairGoes)
{
    struct Case {
        std::string_view host;
        std::string_view expected;
    };

    const Case cases[] = {
        { "[::1]", "::1" },
        { "::1", "::1" },
        { "[fe80::1%25lo]", "fe80::1%25lo" },
        { "example.org", "example.org" },
        { "[::1", "[::1" },
        { "::1]", "::1]" },
        { "[", "[" },
        { "[]", "" },
        { "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(unbracketed(c.host), c.expected);
    }
}

TEST(PeerResolve, LiteralsAndNamesThatFail)
{
    struct Case {
        const char* host;
        std::uint16_t port;
        std::vector<std::string> expected;
    };

    const Case cases[] = {
        { "127.0.0.1", 80, { "127.0.0.1:80" } },
        { "::1", 8080, { "[::1]:8080" } },
        { "[::1]", 8080, { "[::1]:8080" } },
        { "::ffff:127.0.0.1", 1, { "[::ffff:127.0.0.1]:1" } },
        // The loopback namespace has no name server: this fails at once.
        { "no-such-host.invalid", 80, {} },
        { "255.255.255.255", 80, {} },
        { "", 80, {} },
        { "[::1", 80, {} },
        { "[]", 80, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(texts(resolve_peer(c.host, c.port)), c.expected);
    }
}

// What localhost stands for is the hosts file's business (here 127.0.0.1
// alone; elsewhere often ::1 too): every answer is a loopback address, once.
TEST(PeerResolve, LocalhostGivesLoopbackOnce)
{
    const std::vector<std::string> found = texts(resolve_peer("localhost", 8080));
    ASSERT_FALSE(found.empty());
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(found[i]);
        EXPECT_TRUE(found[i].starts_with("127.") || found[i] == "[::1]:8080");
        EXPECT_TRUE(found[i].ends_with(":8080"));
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(found[i], found[j]) << "repeated";
    }
}

// A name on several lines of the hosts file comes back once per line.
TEST(PeerResolve, RepeatsComeOnce)
{
    const test::PrivateHosts hosts("127.0.0.1 twice.test\n::1 twice.test\n"
                                   "127.0.0.1 twice.test\n::1 twice.test\n");
    if (!hosts.ok())
        GTEST_SKIP() << hosts.error();
    std::vector<std::string> found = texts(resolve_peer("twice.test", 80));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string> { "127.0.0.1:80", "[::1]:80" }));
}

TEST(PeerInterleave, FamiliesAlternateAfterTheFirst)
{
    struct Case {
        const char* name;
        std::vector<PeerAddress> addresses;
        std::vector<std::string> expected;
    };

    const Case cases[] = {
        { "IPv6 first",
            { numeric("::1", 1), numeric("::1", 2), numeric("127.0.0.1", 3),
                numeric("127.0.0.1", 4) },
            { "[::1]:1", "127.0.0.1:3", "[::1]:2", "127.0.0.1:4" } },
        { "IPv4 first",
            { numeric("127.0.0.1", 1), numeric("::1", 2), numeric("::1", 3),
                numeric("127.0.0.1", 4) },
            { "127.0.0.1:1", "[::1]:2", "127.0.0.1:4", "[::1]:3" } },
        { "one of the first family",
            { numeric("::1", 1), numeric("127.0.0.1", 2), numeric("127.0.0.1", 3) },
            { "[::1]:1", "127.0.0.1:2", "127.0.0.1:3" } },
        { "one family", { numeric("127.0.0.1", 1), numeric("127.0.0.2", 2) },
            { "127.0.0.1:1", "127.0.0.2:2" } },
        { "none", {}, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(texts(interleave_families(c.addresses)), c.expected);
    }
}

// With a slot or without: a slot that nobody aborts changes nothing.
TEST(ConnectRace, FirstListenerWins)
{
    const LoopbackPort six(AF_INET6, PORT_LISTENING);
    const LoopbackPort four(AF_INET, PORT_LISTENING);
    for (const bool withSlot : { false, true }) {
        SCOPED_TRACE(withSlot ? "with a slot" : "without a slot");
        ConnectionSlot slot;
        int configured = 0;
        const ConnectOutcome outcome = connect_race({ six.address(), four.address() },
            withSlot ? &slot : nullptr, 2s, [&](int) { ++configured; });
        expect_connected(outcome, six.address());
        EXPECT_EQ(configured, 1) << "the second attempt was not due";
        EXPECT_EQ(slot.get(), -1);
    }
}

TEST(ConnectRace, AFailedAttemptStartsTheNextAtOnce)
{
    const LoopbackPort refusing(AF_INET6, PORT_CLOSED);
    const LoopbackPort four(AF_INET, PORT_LISTENING);
    const auto start = Clock::now();
    const ConnectOutcome outcome
        = connect_race({ refusing.address(), four.address() }, nullptr, 2s);
    EXPECT_LT(Clock::now() - start, 1s) << "waited for the attempt delay";
    expect_connected(outcome, four.address());
}

TEST(ConnectRace, AHangingAttemptGetsTheDelayAlone)
{
    const LoopbackPort hanging(AF_INET6, PORT_FULL);
    const LoopbackPort four(AF_INET, PORT_LISTENING);
    const auto start = Clock::now();
    const ConnectOutcome outcome
        = connect_race({ hanging.address(), four.address() }, nullptr, 100ms);
    const auto took = Clock::now() - start;
    expect_connected(outcome, four.address());
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 1s);
    EXPECT_EQ(connecting_to(hanging.port()), 0) << "the losing attempt is still open";
}

TEST(ConnectRace, FailureSaysTheMostRelevantError)
{
    const LoopbackPort closedSix(AF_INET6, PORT_CLOSED);
    const LoopbackPort closedFour(AF_INET, PORT_CLOSED);
    // An IPv6-only socket has no route to an IPv4-mapped address: the connect
    // fails at once as unreachable, and nothing leaves loopback.
    const PeerAddress unreachable = numeric("::ffff:127.0.0.1", closedFour.port());
    const auto ipv6_only = [](int socket) {
        const int on = 1;
        setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    };

    struct Case {
        const char* name;
        std::vector<PeerAddress> addresses;
        int expected;
    };

    const Case cases[] = {
        { "all refused", { closedSix.address(), closedFour.address() }, ECONNREFUSED },
        { "unreachable, then refused", { unreachable, closedFour.address() }, ECONNREFUSED },
        { "refused, then unreachable", { closedFour.address(), unreachable }, ECONNREFUSED },
        { "unreachable alone", { unreachable }, ENETUNREACH },
        { "no address", {}, EDESTADDRREQ },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ConnectOutcome outcome = connect_race(c.addresses, nullptr, 2s, ipv6_only);
        EXPECT_FALSE(outcome.socket.valid());
        EXPECT_EQ(outcome.error, c.expected) << "errno " << outcome.error;
    }
}

TEST(ConnectRace, AbortThroughTheSlotEndsIt)
{
    const LoopbackPort six(AF_INET6, PORT_FULL);
    const LoopbackPort four(AF_INET, PORT_FULL);
    ConnectionSlot slot;
    ConnectOutcome outcome;
    Clock::time_point ended;
    std::thread racer([&] {
        outcome = connect_race({ six.address(), four.address() }, &slot, 20ms);
        ended = Clock::now();
    });
    const bool bothUnderWay
        = wait_until([&] { return connecting_to(six.port()) + connecting_to(four.port()) == 2; });
    const auto aborted = Clock::now();
    slot.abort();
    racer.join();
    ASSERT_TRUE(bothUnderWay);
    EXPECT_LT(ended - aborted, 300ms);
    EXPECT_FALSE(outcome.socket.valid());
    EXPECT_EQ(outcome.error, ECONNABORTED) << "errno " << outcome.error;
    EXPECT_EQ(slot.get(), -1);
    EXPECT_EQ(connecting_to(six.port()) + connecting_to(four.port()), 0);
}

void ignore_signal(int)
{ }

TEST(ConnectRace, SignalsDoNotEndIt)
{
    struct sigaction quiet { };

    quiet.sa_handler = ignore_signal; // no SA_RESTART: poll fails with EINTR

    struct sigaction before { };

    ASSERT_EQ(sigaction(SIGUSR1, &quiet, &before), 0);
    const LoopbackPort hanging(AF_INET6, PORT_FULL);
    const LoopbackPort four(AF_INET, PORT_LISTENING);
    std::atomic<bool> done { false };
    ConnectOutcome outcome;
    std::thread racer([&] {
        outcome = connect_race({ hanging.address(), four.address() }, nullptr, 200ms);
        done = true;
    });
    while (!done) {
        pthread_kill(racer.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(5ms);
    }
    racer.join();
    sigaction(SIGUSR1, &before, nullptr);
    expect_connected(outcome, four.address());
}

} // namespace
} // namespace tamrix
