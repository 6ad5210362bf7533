// Whole runs over https against a real nginx with TLS on loopback, with a CA
// and certificates made for the test, and through a scripted proxy that
// answers CONNECT.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/unique_fd.h"
#include "http/metadata.h"
#include "retrieval/run.h"
#include "support/loopback_port.h"
#include "support/nginx_server.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using test::Notification;

struct RunOutcome {
    std::vector<std::pair<std::string, std::int32_t>> entries; // text, state
    std::vector<std::string> itemTexts;
    std::string log;
    std::vector<Notification> notifications;
};

// A data folder, a log and the test CA trusted, for one or more runs.
struct TlsRunHarness {
    test::TestCertificates certificates;
    test::TrustedCaFile trust { certificates.ca_file() };
    Settings settings;
    test::TempDir dir;
    test::TempDir site;

    TlsRunHarness()
    {
        settings.flags = DEFAULT_FLAGS;
        settings.logMask = 15;
        settings.dataPath.set((dir.path() / "data").string());
        settings.logPath.set(dir.file("run.log"));
    }

    std::filesystem::path host_folder() const { return dir.path() / "data" / "127.0.0.1"; }

    // meanwhile runs while the run goes, with what the window has been told.
    RunOutcome run(const std::string& startUrl,
        const std::function<void(RetrievalJob&, const test::RecordingWindow&)>& meanwhile = {})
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
            outcome.entries.emplace_back(entry->text, entry->state);
        outcome.notifications = window.notifications();
        for (const Notification& note : outcome.notifications) {
            if (note.kind == Notification::STATUS_TEXT)
                outcome.itemTexts.push_back(note.text);
        }
        free_run(job);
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

bool has_text(const RunOutcome& outcome, const std::string& text)
{
    return std::find(outcome.itemTexts.begin(), outcome.itemTexts.end(), text)
        != outcome.itemTexts.end();
}

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Full handshakes in nginx's access log: lines whose session was not resumed.
std::size_t full_handshakes(const test::NginxServer& server)
{
    return count_of(server.access_log(), " .\n");
}

std::int32_t state_of(const RunOutcome& outcome, const std::string& url)
{
    for (const auto& [text, state] : outcome.entries) {
        if (text == url)
            return state;
    }
    return -1;
}

TEST(RunOverTls, MirrorsAnHttpsSiteReachedByARedirect)
{
    TlsRunHarness harness;
    ASSERT_TRUE(harness.certificates.ok());
    test::NginxServer secure(harness.site.path(), {}, harness.certificates.server("good"));
    ASSERT_TRUE(secure.running()) << secure.error();
    // The usual move to https: the plain server sends every visitor over.
    test::NginxServer plain(harness.site.path(),
        "location = /start.html { return 301 " + secure.url("/index.html") + "; }");
    ASSERT_TRUE(plain.running()) << plain.error();
    const std::string index = "<html><a href=\"page.html\">relative</a>"
                              "<a href=\"/sub/abs.html\">absolute path</a>"
                              "<img src=\"img.gif\">"
                              "<a href=\""
        + plain.url("/plain.html") + "\">back to plain http</a></html>";
    harness.site.write("index.html", index);
    harness.site.write("page.html", "<a href=\"" + secure.url("/index.html") + "\">home</a>");
    std::filesystem::create_directory(harness.site.path() / "sub");
    harness.site.write("sub/abs.html", "absolute");
    harness.site.write("img.gif", std::string("GIF89a\0\x01\x02", 9));
    harness.site.write("plain.html", "plain");

    const RunOutcome got = harness.run(plain.url("/start.html"));
    for (const std::string& url :
        { plain.url("/start.html"), secure.url("/index.html"), secure.url("/page.html"),
            secure.url("/sub/abs.html"), secure.url("/img.gif"), plain.url("/plain.html") }) {
        EXPECT_EQ(state_of(got, url), ENTRY_DONE) << url << "\n" << got.log;
    }
    EXPECT_EQ(got.entries.size(), 6u) << got.log;

    // One tree for the host, whatever the scheme; the origin is the https URL.
    const auto host = harness.host_folder();
    EXPECT_EQ(test::read_file(host / "index.html"), index);
    EXPECT_EQ(test::read_file(host / "sub" / "abs.html"), "absolute");
    EXPECT_EQ(test::read_file(host / "img.gif"), std::string("GIF89a\0\x01\x02", 9));
    EXPECT_EQ(test::read_file(host / "plain.html"), "plain");
    std::string value;
    if (read_text_ea(EA_SUBJECT, (host / "index.html").string(), value) == 0) {
        EXPECT_EQ(value, secure.url("/index.html"));
    }
    EXPECT_TRUE(has_line(got, "Redirected to '" + secure.url("/index.html") + "'.")) << got.log;
    EXPECT_TRUE(has_line(got, "* Want image '" + secure.url("/img.gif") + "'!")) << got.log;
    // Four connections to the TLS server: the first a full handshake, the
    // others resumed, on both sides.
    EXPECT_EQ(count_of(got.log, "\nTLS with '127.0.0.1' ("), 4u) << got.log;
    EXPECT_EQ(count_of(got.log, ", full handshake).\n"), 1u) << got.log;
    EXPECT_EQ(count_of(got.log, ", session resumed).\n"), 3u) << got.log;
    EXPECT_EQ(full_handshakes(secure), 1u) << secure.access_log();
    EXPECT_EQ(count_of(secure.access_log(), " 200 r\n"), 3u) << secure.access_log();

    // The second pass asks conditionally over TLS: nothing has changed.
    const RunOutcome again = harness.run(plain.url("/start.html"));
    EXPECT_EQ(again.entries.size(), 6u) << again.log;
    EXPECT_EQ(count_of(again.log, "\nServer says: '304 Not Modified'\n"), 5u) << again.log;
    EXPECT_TRUE(has_line(again, "Scanning '" + secure.url("/index.html") + "' for links..."))
        << again.log;
    EXPECT_EQ(test::read_file(host / "index.html"), index);
    EXPECT_EQ(full_handshakes(secure), 2u) << "one per run\n" << secure.access_log();
}

// A server that cannot prove who it is, or speaks no TLS, fails the item
// with the reason; the copy stored earlier stays as it was.
TEST(RunOverTls, CertificateAndHandshakeFailuresKeepTheEarlierCopy)
{
    TlsRunHarness harness;
    ASSERT_TRUE(harness.certificates.ok());
    harness.site.write("page.html", "first copy");
    {
        test::NginxServer good(harness.site.path(), {}, harness.certificates.server("good"));
        ASSERT_TRUE(good.running()) << good.error();
        const RunOutcome stored = harness.run(good.url("/page.html"));
        ASSERT_EQ(test::read_file(harness.host_folder() / "page.html"), "first copy") << stored.log;
    }
    harness.site.write("page.html", "changed on the server");
    harness.settings.maxRetries = 1;

    struct Case {
        const char* server; // certificate name; null: plain HTTP on the port
        const char* itemText;
        const char* reason; // null: OpenSSL's own words
        const char* host = "127.0.0.1";
    };

    const Case cases[] = {
        { "untrusted", "certificate not trusted", nullptr },
        { "wrong-host", "wrong host name", "the certificate is for another host name" },
        { "expired", "certificate expired", "the certificate has expired" },
        { nullptr, "TLS handshake failed",
            "the server does not speak TLS on this port (wrong version number)" },
        // Browsers no longer read a host name from the subject's CN.
        { "cn-only", "wrong host name", "the certificate is for another host name", "localhost" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server ? c.server : "plain HTTP");
        std::optional<test::NginxTls> tls;
        if (c.server)
            tls = harness.certificates.server(c.server);
        test::NginxServer server(harness.site.path(), {}, tls);
        ASSERT_TRUE(server.running()) << server.error();
        const std::string url
            = std::string("https://") + c.host + ":" + std::to_string(server.port()) + "/page.html";
        const RunOutcome got = harness.run(url);

        ASSERT_EQ(got.entries.size(), 2u) << "the failure and its retry\n" << got.log;
        EXPECT_EQ(got.entries[0].second, ENTRY_FAILED);
        EXPECT_EQ(got.entries[1].second, ENTRY_FAILED);
        EXPECT_TRUE(has_text(got, c.itemText)) << got.log;
        const std::string start = std::string("TLS handshake with '") + c.host + "' failed: ";
        EXPECT_EQ(count_of(got.log, "\n" + start), 2u) << "retried once\n" << got.log;
        if (c.reason) {
            EXPECT_TRUE(has_line(got, start + c.reason + "!")) << got.log;
        }
        if (c.server && std::string(c.server) == "untrusted") {
            EXPECT_NE(got.log.find(start + "the certificate is not trusted ("), std::string::npos)
                << got.log;
        }
        EXPECT_EQ(server.access_log().find("GET /page.html"), std::string::npos)
            << "no request may go out before the server is proven";
        EXPECT_EQ(test::read_file(harness.host_folder() / "page.html"), "first copy");
    }
}

// How long a phase of a run may take to come before the test gives up on it
// (and stops the run, so that it does not wait out its own timeouts).
constexpr int PHASE_WAIT_MS = 20'000;

// Waits until the run's client has sent its ClientHello on a connection to
// silent, which accepts it (into accepted, kept open by the caller) and never
// answers: the run then waits in its handshake. False after PHASE_WAIT_MS.
bool wait_in_handshake(int silent, UniqueFd& accepted)
{
    pollfd waiting { silent, POLLIN, 0 };
    if (poll(&waiting, 1, PHASE_WAIT_MS) != 1)
        return false;
    accepted = UniqueFd(accept4(silent, nullptr, nullptr, SOCK_CLOEXEC));
    pollfd hello { accepted.get(), POLLIN, 0 };
    return accepted.valid() && poll(&hello, 1, PHASE_WAIT_MS) == 1;
}

// Waits until the window has been told of body bytes of url: the run is in
// the middle of the body. False after PHASE_WAIT_MS.
bool wait_in_body(const test::RecordingWindow& window, const std::string& url)
{
    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(PHASE_WAIT_MS);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const Notification& note : window.notifications()) {
            if (note.kind == Notification::FIGURES && note.url == url && note.figures.itemBytes > 0)
                return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Stop and Skip end a TLS connection that waits in its handshake or in the
// middle of the body, as they end a plain one.
TEST(RunOverTls, StopAndSkipEndAStalledHandshakeOrTransfer)
{
    TlsRunHarness harness;
    ASSERT_TRUE(harness.certificates.ok());
    harness.site.write("big.html", std::string(4 * 1024 * 1024, 'x'));
    test::NginxServer slow(harness.site.path(), "location = /big.html { limit_rate 4k; }",
        harness.certificates.server("good"));
    ASSERT_TRUE(slow.running()) << slow.error();
    // Accepts in the kernel and never answers: the ClientHello waits for ever.
    UniqueFd silent(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = test::loopback_address(0);
    ASSERT_EQ(bind(silent.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(silent.get(), 8), 0);
    socklen_t length = sizeof address;
    getsockname(silent.get(), reinterpret_cast<sockaddr*>(&address), &length);
    const std::string silentUrl
        = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/big.html";

    struct Case {
        const char* name;
        std::string url;
        bool stop;
        bool inHandshake;
    };

    const Case cases[] = {
        { "skip in the handshake", silentUrl, false, true },
        { "stop in the handshake", silentUrl, true, true },
        { "skip in the body", slow.url("/big.html"), false, false },
        { "stop in the body", slow.url("/big.html"), true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness.settings.maxRetries = 0;
        const auto started = std::chrono::steady_clock::now();
        UniqueFd accepted; // the silent server's end, open until the run is over
        const RunOutcome got
            = harness.run(c.url, [&](RetrievalJob& job, const test::RecordingWindow& window) {
                  const bool there = c.inHandshake ? wait_in_handshake(silent.get(), accepted)
                                                   : wait_in_body(window, c.url);
                  if (!there) {
                      ADD_FAILURE() << "the run did not get there within 20 s";
                      stop_run(job);
                      return;
                  }
                  if (c.stop)
                      stop_run(job);
                  else
                      skip_item(job);
              });
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
        ASSERT_EQ(got.entries.size(), 1u) << got.log;
        EXPECT_EQ(got.entries[0].second, ENTRY_FAILED);
        EXPECT_TRUE(has_line(got, "Error receiving data: Software caused connection abort!"))
            << got.log;
        EXPECT_TRUE(has_line(got, "Done.")) << got.log;
        EXPECT_EQ(got.notifications.back().kind, Notification::RUN_ENDED);
        EXPECT_FALSE(std::filesystem::exists(harness.host_folder() / "big.html"));
    }
}

// A proxy that answers CONNECT as the run's upstream proxy: it records each
// request head, then either refuses or relays bytes both ways to target.
class ConnectProxy {
public:
    ConnectProxy(std::uint16_t target, std::string refusal = {})
        : targetPort(target)
        , refusalLine(std::move(refusal))
    {
        listening = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address = test::loopback_address(0);
        bind(listening.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listening.get(), 8);
        socklen_t length = sizeof address;
        getsockname(listening.get(), reinterpret_cast<sockaddr*>(&address), &length);
        listenPort = ntohs(address.sin_port);
        server = std::thread([this] { serve(); });
    }

    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;
    ConnectProxy(ConnectProxy&&) = delete;
    ConnectProxy& operator=(ConnectProxy&&) = delete;

    ~ConnectProxy()
    {
        stopping = true;
        shutdown(listening.get(), SHUT_RDWR);
        server.join();
    }

    std::uint16_t port() const { return listenPort; }

    std::vector<std::string> heads() const
    {
        std::lock_guard guard(lock);
        return seen;
    }

private:
    void serve()
    {
        for (;;) {
            UniqueFd client(accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client.valid() || stopping)
                return;
            std::string head;
            char c = 0;
            while (!head.ends_with("\r\n\r\n") && recv(client.get(), &c, 1, 0) == 1)
                head.push_back(c);
            {
                std::lock_guard guard(lock);
                seen.push_back(head);
            }
            if (!refusalLine.empty()) {
                const std::string reply = refusalLine + "\r\n\r\n";
                send(client.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
                continue;
            }
            UniqueFd origin(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            const sockaddr_in address = test::loopback_address(targetPort);
            if (connect(origin.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address)
                != 0)
                continue;
            const std::string granted = "HTTP/1.0 200 Connection established\r\n\r\n";
            send(client.get(), granted.data(), granted.size(), MSG_NOSIGNAL);
            relay(client.get(), origin.get());
        }
    }

    static void relay(int a, int b)
    {
        char buffer[8192];
        for (;;) {
            pollfd both[2] = { { a, POLLIN, 0 }, { b, POLLIN, 0 } };
            if (poll(both, 2, 10'000) <= 0)
                return;
            for (int i = 0; i < 2; ++i) {
                if (!both[i].revents)
                    continue;
                const ssize_t got = recv(both[i].fd, buffer, sizeof buffer, 0);
                if (got <= 0
                    || send(both[1 - i].fd, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL)
                        != got)
                    return;
            }
        }
    }

    std::uint16_t targetPort;
    std::string refusalLine;
    UniqueFd listening;
    std::uint16_t listenPort = 0;
    std::atomic<bool> stopping { false };
    mutable std::mutex lock;
    std::vector<std::string> seen;
    std::thread server;
};

TEST(RunOverTls, ThroughAProxyThatAnswersConnect)
{
    TlsRunHarness harness;
    ASSERT_TRUE(harness.certificates.ok());
    harness.site.write("index.html", "<a href=\"page.html\">next</a>");
    harness.site.write("page.html", "through the tunnel");
    test::NginxServer secure(harness.site.path(), {}, harness.certificates.server("good"));
    ASSERT_TRUE(secure.running()) << secure.error();
    const std::string authority = "127.0.0.1:" + std::to_string(secure.port());
    harness.settings.flags = DEFAULT_FLAGS | OPT_PROXY;
    harness.settings.proxyHost.set("127.0.0.1");
    harness.settings.proxyUser.set("pu");
    harness.settings.proxyPass.set("pp");
    {
        ConnectProxy proxy(secure.port());
        harness.settings.proxyPort = proxy.port();
        const RunOutcome got = harness.run(secure.url("/index.html"));
        EXPECT_EQ(state_of(got, secure.url("/page.html")), ENTRY_DONE) << got.log;
        EXPECT_EQ(test::read_file(harness.host_folder() / "page.html"), "through the tunnel");
        EXPECT_TRUE(has_line(got, "Tunnel to '" + authority + "' open.")) << got.log;
        const auto heads = proxy.heads();
        ASSERT_EQ(heads.size(), 2u);
        for (const std::string& head : heads) {
            EXPECT_EQ(head,
                "CONNECT " + authority + " HTTP/1.0\r\nHost: " + authority
                    + "\r\nUser-Agent: KTW-Tamrix/2.0 (OS/2)\r\n"
                      "Proxy-Authorization: Basic cHU6cHA=\r\n\r\n");
        }
        EXPECT_EQ(full_handshakes(secure), 1u) << secure.access_log();
    }
    {
        // Kept connections: one tunnel and one TLS session carry both requests.
        ConnectProxy proxy(secure.port());
        harness.settings.proxyPort = proxy.port();
        harness.settings.keepAlive = true;
        const std::size_t before = secure.requests().size();
        const RunOutcome got = harness.run(secure.url("/index.html"));
        harness.settings.keepAlive = false;
        EXPECT_EQ(state_of(got, secure.url("/page.html")), ENTRY_DONE) << got.log;
        EXPECT_EQ(proxy.heads().size(), 1u);
        EXPECT_TRUE(has_line(got, "Reusing the connection to '127.0.0.1'...")) << got.log;
        const auto requests = secure.requests();
        ASSERT_EQ(requests.size(), before + 2) << secure.access_log();
        EXPECT_EQ(requests[before].connection, requests[before + 1].connection);
        EXPECT_EQ(requests[before + 1].connectionRequests, 2u);
        EXPECT_EQ(requests[before + 1].request, "GET /page.html HTTP/1.1");
    }
    {
        ConnectProxy proxy(secure.port(), "HTTP/1.0 407 Proxy Authentication Required");
        harness.settings.proxyPort = proxy.port();
        harness.settings.maxRetries = 0;
        const RunOutcome got = harness.run(secure.url("/index.html"));
        ASSERT_EQ(got.entries.size(), 1u) << got.log;
        EXPECT_EQ(got.entries[0].second, ENTRY_FAILED);
        EXPECT_TRUE(has_text(got, "tunnel refused")) << got.log;
        EXPECT_TRUE(has_line(got,
            "Proxy refused the tunnel to '" + authority
                + "': HTTP/1.0 407 Proxy Authentication Required"))
            << got.log;
    }
}

} // namespace
} // namespace tamrix
