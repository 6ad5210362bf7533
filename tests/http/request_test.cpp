#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>

#include "fetch_fixture.h"
#include "http/request.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

constexpr const char* FIXED = "User-Agent: KTW-Tamrix/2.0 (OS/2)\r\n"
                              "Connection: close\r\n"
                              "Accept: image/gif, image/jpeg, */*\r\n"
                              "Accept-Language: en\r\n";
constexpr const char* KEEP_ALIVE_FIXED = "User-Agent: KTW-Tamrix/2.0 (OS/2)\r\n"
                                         "Accept: image/gif, image/jpeg, */*\r\n"
                                         "Accept-Language: en\r\n"
                                         "Accept-Encoding: gzip\r\n";

TEST(Base64, Rfc2045)
{
    struct Case {
        std::string data;
        const char* encoded;
    };

    const Case cases[] = {
        { "", "" },
        { "f", "Zg==" },
        { "fo", "Zm8=" },
        { "foo", "Zm9v" },
        { "foob", "Zm9vYg==" },
        { "fooba", "Zm9vYmE=" },
        { "foobar", "Zm9vYmFy" },
        { "Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ==" },
        { "ab:", "YWI6" },
        { "ab:c", "YWI6Yw==" },
        { "ab:cd", "YWI6Y2Q=" },
        { std::string("\xff\xfe\x00\x01", 4), "//4AAQ==" },
        { std::string(100, 'x'),
            "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eH"
            "h4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eA==" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        std::string out(4 * ((c.data.size() + 2) / 3) + 1, '#');
        char* end = base64_encode(c.data.data(), c.data.size(), out.data());
        EXPECT_EQ(std::string(out.data(), end), c.encoded);
        EXPECT_EQ(*end, '#') << "wrote a terminator";
    }
}

TEST(RequestUri, DirectAndThroughTheProxy)
{
    struct Case {
        const char* url;
        bool proxy;
        const char* uri;
    };

    const Case cases[] = {
        { "http://host/a/b.html?x=1#top", false, "/a/b.html?x=1" },
        { "http://host/a/b.html?x=1#top", true, "http://host/a/b.html?x=1" },
        { "http://host:8080/a/b.html?x=1", true, "http://host:8080/a/b.html?x=1" },
        { "http://host", false, "/" },
        { "http://host:81", true, "http://host:81/" },
        { "http://host/%7Euser/a%20b", false, "/%7Euser/a%20b" },
        { "http://host/a b", false, "/a%20b" },
        { "http://host/a\r\nX-Injected: 1", false, "/a%0D%0AX-Injected:%201" },
        { "http://host/tab\there\x7f", false, "/tab%09here%7F" },
        { "http://host/caf\xc3\xa9", false, "/caf\xc3\xa9" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const UrlParts parts = parse_url(c.url);
        EXPECT_EQ(request_uri(parts, c.proxy), c.uri);
    }
}

struct ComposeCase {
    const char* name;
    const char* url;
    const char* mail;
    bool proxy;
    const char* proxyHost;
    const char* proxyUser;
    const char* proxyPass;
    std::optional<std::string> ifModifiedSince;
    std::optional<std::string> referer;
    std::optional<ServerEntry> server;
    std::string expected; // the lines after the request line and the fixed lines
};

TEST(ComposeRequest, ByteForByte)
{
    const ComposeCase cases[] = {
        { "plain", "http://host/a/b.html?x=1#top", nullptr, false, nullptr, nullptr, nullptr, {},
            {}, {}, "Host: host\r\n\r\n" },
        { "port in Host", "http://host:8080/x", nullptr, false, nullptr, nullptr, nullptr, {}, {},
            {}, "Host: host:8080\r\n\r\n" },
        { "all optional lines", "http://host/x", "me@mail.invalid", true, "proxy.invalid", "pu",
            "pp", "Sun, 06 Nov 1994 08:49:37 GMT", "http://host/",
            ServerEntry { "http://host/", "Aladdin", "open sesame" },
            "Host: host\r\n"
            "From: me@mail.invalid\r\n"
            "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "Referer: http://host/\r\n"
            "Proxy-Authorization: Basic cHU6cHA=\r\n"
            "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
            "\r\n" },
        { "proxy option without a proxy host: no proxy credentials", "http://host/x", nullptr, true,
            nullptr, "pu", "pp", {}, {}, {}, "Host: host\r\n\r\n" },
        { "proxy user without password: no proxy credentials", "http://host/x", nullptr, true,
            "proxy.invalid", "pu", nullptr, {}, {}, {}, "Host: host\r\n\r\n" },
        { "https: no port on the default one", "https://host/x", nullptr, false, nullptr, nullptr,
            nullptr, {}, {}, {}, "Host: host\r\n\r\n" },
        { "https: other ports are named", "https://host:8443/x", nullptr, false, nullptr, nullptr,
            nullptr, {}, {}, {}, "Host: host:8443\r\n\r\n" },
        { "https: port 80 is named", "https://host:80/x", nullptr, false, nullptr, nullptr, nullptr,
            {}, {}, {}, "Host: host:80\r\n\r\n" },
        { "https through the proxy: its credentials go with the tunnel, not to the server",
            "https://host/x", nullptr, true, "proxy.invalid", "pu", "pp", {}, {}, {},
            "Host: host\r\n\r\n" },
        { "server entry without user and password", "http://host/x", nullptr, false, nullptr,
            nullptr, nullptr, {}, {}, ServerEntry { "http://host/", std::nullopt, std::nullopt },
            "Host: host\r\nAuthorization: Basic Og==\r\n\r\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        if (c.mail)
            settings.mailAddress.set(c.mail);
        if (c.proxy)
            settings.flags |= OPT_PROXY;
        if (c.proxyHost)
            settings.proxyHost.set(c.proxyHost);
        if (c.proxyUser)
            settings.proxyUser.set(c.proxyUser);
        if (c.proxyPass)
            settings.proxyPass.set(c.proxyPass);
        const UrlParts parts = parse_url(c.url);
        const std::string uri = request_uri(parts, c.proxy && c.proxyHost);
        std::string out;
        std::optional<std::string_view> since;
        if (c.ifModifiedSince)
            since = *c.ifModifiedSince;
        std::optional<std::string_view> referer;
        if (c.referer)
            referer = *c.referer;
        const std::size_t length = compose_request(
            settings, uri, out, since, c.server ? &*c.server : nullptr, referer, parts);
        EXPECT_EQ(length, out.size());
        EXPECT_EQ(out, "GET " + uri + " HTTP/1.0\r\n" + FIXED + c.expected);
        // Kept connections change the request line and the fixed lines only.
        compose_request(
            settings, uri, out, since, c.server ? &*c.server : nullptr, referer, parts, true);
        EXPECT_EQ(out, "GET " + uri + " HTTP/1.1\r\n" + KEEP_ALIVE_FIXED + c.expected);
    }
}

// A literal goes out as written, brackets and all: the Host line, the URI an
// upstream proxy is asked for, and the CONNECT authority.
TEST(ComposeRequest, Ipv6LiteralHosts)
{
    struct Case {
        const char* url;
        const char* hostLine;
        const char* proxyUri; // null: https, which goes through a tunnel
        const char* connect; // the CONNECT line's target
    };

    const Case cases[] = {
        { "http://[::1]:8080/a", "Host: [::1]:8080\r\n", "http://[::1]:8080/a", "[::1]:8080" },
        { "http://[::1]/a?q=[x]", "Host: [::1]\r\n", "http://[::1]/a?q=[x]", "[::1]:80" },
        { "https://[2001:db8::1]/", "Host: [2001:db8::1]\r\n", nullptr, "[2001:db8::1]:443" },
        { "https://[2001:db8::1]:8443/x", "Host: [2001:db8::1]:8443\r\n", nullptr,
            "[2001:db8::1]:8443" },
        { "http://[::ffff:127.0.0.1]/", "Host: [::ffff:127.0.0.1]\r\n",
            "http://[::ffff:127.0.0.1]/", "[::ffff:127.0.0.1]:80" },
        // Other spellings are not made canonical on the wire.
        { "http://[0:0::A]:81/", "Host: [0:0::A]:81\r\n", "http://[0:0::A]:81/", "[0:0::A]:81" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Settings settings;
        const UrlParts parts = parse_url(c.url);
        std::string out;
        compose_request(settings, request_uri(parts, false), out, {}, nullptr, {}, parts);
        EXPECT_NE(out.find(std::string("\r\n") + c.hostLine), std::string::npos) << out;
        if (c.proxyUri) {
            EXPECT_EQ(request_uri(parts, true), c.proxyUri);
        }
        settings.flags = OPT_PROXY;
        settings.proxyHost.set("proxy.invalid");
        const std::string lines
            = std::string("CONNECT ") + c.connect + " HTTP/1.0\r\nHost: " + c.connect + "\r\n";
        EXPECT_EQ(compose_connect(settings, parts).substr(0, lines.size()), lines);
    }
}

// The password of a literal's site goes to every spelling of its address,
// below its folder, and nowhere else.
TEST(FindCredentials, Ipv6LiteralHosts)
{
    Settings settings;
    settings.servers.push_back({ "http://[::1]:8080/private/", "six", "s" });

    struct Case {
        const char* url;
        bool found;
    };

    const Case cases[] = {
        { "http://[::1]:8080/private/x.html", true },
        { "http://[0:0::1]:8080/private/d/x.html", true },
        { "http://[::1]:8080/public/x.html", false },
        { "http://[::2]:8080/private/x.html", false },
        { "http://127.0.0.1:8080/private/x.html", false },
        { "http://localhost:8080/private/x.html", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const ServerEntry* entry = find_credentials(settings, c.url);
        EXPECT_EQ(entry != nullptr, c.found);
    }
}

TEST(FindCredentials, FirstMatchingEntryInListOrder)
{
    Settings settings;
    settings.servers.push_back({ "http://other.invalid/", "o", "o" });
    settings.servers.push_back({ "http://host.invalid/private/", "folder", "f" });
    settings.servers.push_back({ "http://host.invalid", "host", "h" });
    settings.servers.push_back({ "http://HOST.invalid/private/deeper/", "never", "n" });
    settings.servers.push_back({ std::nullopt, "none", "n" });

    struct Case {
        const char* url;
        const char* user; // null: no entry
    };

    const Case cases[] = {
        { "http://host.invalid/private/x.html", "folder" },
        { "http://host.invalid/private/deeper/x.html", "folder" },
        { "http://HOST.INVALID/PRIVATE/x", "folder" },
        { "http://host.invalid/public/x.html", "host" },
        { "http://host.invalid:8080/", "host" },
        { "http://other.invalid/x", "o" },
        { "http://third.invalid/", nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const ServerEntry* entry = find_credentials(settings, c.url);
        if (!c.user) {
            EXPECT_EQ(entry, nullptr);
            continue;
        }
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->user, c.user);
    }
}

// Scope and storage treat http and https of a host as one site; a password
// given for the TLS site must still never go out in clear.
TEST(FindCredentials, SchemesOfTheEntryAndTheUrl)
{
    struct Case {
        const char* entry;
        const char* url;
        bool matches;
    };

    const Case cases[] = {
        { "https://a.invalid/", "https://a.invalid/cred.html", true },
        { "HTTPS://a.invalid/", "https://a.invalid/x", true },
        { "https://a.invalid/", "HTTPS://A.INVALID/x", true },
        { "https://a.invalid/", "http://a.invalid/x", false },
        { "https://a.invalid/private/", "http://a.invalid/private/x", false },
        { "https://a.invalid/", "HTTP://a.invalid/", false },
        { "https://a.invalid/", "https://a.invalid:8443/x", false }, // another folder text
        { "https://a.invalid/", "http://a.invalid:8080/x", false },
        { "http://a.invalid/", "http://a.invalid/x", true },
        { "http://a.invalid/", "https://a.invalid/x", true },
        { "http://a.invalid/private/", "https://a.invalid/private/x", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " for " + c.url);
        Settings settings;
        settings.servers.push_back({ c.entry, "ann", "secret" });
        EXPECT_EQ(find_credentials(settings, c.url) != nullptr, c.matches);
    }

    // An https entry first in the list does not hide a plain one after it.
    Settings settings;
    settings.servers.push_back({ "https://a.invalid/", "tls", "t" });
    settings.servers.push_back({ "http://a.invalid/", "plain", "p" });
    const ServerEntry* entry = find_credentials(settings, "http://a.invalid/x");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->user, "plain");
}

// A fetch whose connection is one end of a socket pair; the test reads the other.
struct FetchOnPair {
    Settings settings;
    test::RecordingFetch recording { settings };
    FetchContext& fetch = recording.context;
    UniqueFd far;

    FetchOnPair()
    {
        int fds[2] = { -1, -1 };
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        fetch.connection.attach(UniqueFd(fds[0]));
        far.reset(fds[1]);
    }

    // The URL fetched, found on page when given.
    void fetching(const std::string& url, const char* page = nullptr)
    {
        target = url;
        fetch.url = target.c_str();
        found = page ? page : "";
        fetch.referer = page ? found.c_str() : nullptr;
    }

    std::string received()
    {
        std::string bytes(8192, '\0');
        const ssize_t got = recv(far.get(), bytes.data(), bytes.size(), MSG_DONTWAIT);
        bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return bytes;
    }

    std::string target;
    std::string found;
};

TEST(SendRequest, SendsTheComposedRequest)
{
    FetchOnPair pair;
    pair.settings.flags = OPT_MODIFIED_ONLY;
    pair.fetching("http://host.invalid/dir/a.gif", "http://host.invalid/dir/");
    const UrlParts parts = parse_url(pair.target);

    EXPECT_EQ(send_request(pair.fetch, parts, "Sun, 06 Nov 1994 08:49:37 GMT", pair.target), 0);
    EXPECT_EQ(pair.received(),
        std::string("GET /dir/a.gif HTTP/1.0\r\n") + FIXED
            + "Host: host.invalid\r\n"
              "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
              "Referer: http://host.invalid/dir/\r\n"
              "\r\n");
    EXPECT_GE(pair.fetch.connection.get(), 0);
    EXPECT_EQ(pair.recording.state, ENTRY_PENDING);

    // Without the option, or without a stored text, no If-Modified-Since.
    EXPECT_EQ(send_request(pair.fetch, parts, "", pair.target), 0);
    EXPECT_EQ(pair.received().find("If-Modified-Since"), std::string::npos);
    pair.settings.flags = 0;
    EXPECT_EQ(send_request(pair.fetch, parts, "Sun, 06 Nov 1994 08:49:37 GMT", pair.target), 0);
    EXPECT_EQ(pair.received().find("If-Modified-Since"), std::string::npos);
}

// A link from a TLS page to plain HTTP: neither the TLS site's password nor
// the page's address goes out in clear. The other way round both are sent.
TEST(SendRequest, NothingOfATlsSiteGoesOverPlainHttp)
{
    struct Case {
        const char* page;
        const char* url;
        const char* expected; // the lines behind Host
    };

    const Case cases[] = {
        { "https://a.invalid/cred.html", "http://a.invalid/private/x.html", "" },
        { "HTTPS://a.invalid/cred.html", "http://a.invalid/x.html", "" },
        { "https://a.invalid/cred.html", "https://a.invalid/x.html",
            "Referer: https://a.invalid/cred.html\r\nAuthorization: Basic YW5uOnNlY3JldA==\r\n" },
        { "http://a.invalid/page.html", "https://a.invalid/x.html",
            "Referer: http://a.invalid/page.html\r\nAuthorization: Basic YW5uOnNlY3JldA==\r\n" },
        { "https://b.invalid/page.html", "http://other.invalid/x.html", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " -> " + c.url);
        FetchOnPair pair;
        pair.settings.servers.push_back({ "https://a.invalid/", "ann", "secret" });
        pair.fetching(c.url, c.page);
        const UrlParts parts = parse_url(pair.target);
        EXPECT_EQ(send_request(pair.fetch, parts, "", pair.target), 0);
        const std::string request = pair.received();
        const std::size_t host = request.find("Host: ");
        ASSERT_NE(host, std::string::npos);
        const std::size_t behind = request.find("\r\n", host) + 2;
        EXPECT_EQ(request.substr(behind), std::string(c.expected) + "\r\n");
    }
}

// Inside a tunnel the request is the origin's: a path, never the proxy's
// absolute form.
TEST(SendRequest, HttpsThroughTheProxyAsksForThePath)
{
    FetchOnPair pair;
    pair.settings.flags = OPT_PROXY;
    pair.settings.proxyHost.set("proxy.invalid");
    pair.settings.proxyUser.set("pu");
    pair.settings.proxyPass.set("pp");
    pair.fetching("https://host.invalid/a.html");
    const UrlParts parts = parse_url(pair.target);
    EXPECT_EQ(send_request(pair.fetch, parts, "", pair.target), 0);
    EXPECT_EQ(pair.received(),
        std::string("GET /a.html HTTP/1.0\r\n") + FIXED + "Host: host.invalid\r\n\r\n");
}

TEST(ComposeConnect, ByteForByte)
{
    struct Case {
        const char* url;
        const char* user;
        const char* password;
        std::string expected;
    };

    const Case cases[] = {
        { "https://host.invalid/a", nullptr, nullptr,
            "CONNECT host.invalid:443 HTTP/1.0\r\nHost: host.invalid:443\r\n"
            "User-Agent: KTW-Tamrix/2.0 (OS/2)\r\n\r\n" },
        { "https://host.invalid:8443/", "pu", "pp",
            "CONNECT host.invalid:8443 HTTP/1.0\r\nHost: host.invalid:8443\r\n"
            "User-Agent: KTW-Tamrix/2.0 (OS/2)\r\nProxy-Authorization: Basic cHU6cHA=\r\n\r\n" },
        { "https://host.invalid/", "pu", nullptr,
            "CONNECT host.invalid:443 HTTP/1.0\r\nHost: host.invalid:443\r\n"
            "User-Agent: KTW-Tamrix/2.0 (OS/2)\r\n\r\n" },
        { "https://evil\r\nX-Injected.invalid/", nullptr, nullptr,
            "CONNECT evil%0D%0AX-Injected.invalid:443 HTTP/1.0\r\n"
            "Host: evil%0D%0AX-Injected.invalid:443\r\n"
            "User-Agent: KTW-Tamrix/2.0 (OS/2)\r\n\r\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Settings settings;
        settings.flags = OPT_PROXY;
        settings.proxyHost.set("proxy.invalid");
        if (c.user)
            settings.proxyUser.set(c.user);
        if (c.password)
            settings.proxyPass.set(c.password);
        const UrlParts parts = parse_url(c.url);
        EXPECT_EQ(compose_connect(settings, parts), c.expected);
    }
}

TEST(SendRequest, FailedSendClosesAndFails)
{
    FetchOnPair pair;
    pair.fetching("http://host.invalid/");
    const UrlParts parts = parse_url(pair.target);
    pair.far.reset(); // the peer is gone: the send fails with a broken pipe

    EXPECT_EQ(send_request(pair.fetch, parts, "", pair.target), 1);
    EXPECT_EQ(pair.fetch.connection.get(), -1);
    EXPECT_EQ(pair.recording.state, ENTRY_FAILED);
    EXPECT_EQ(pair.recording.itemTexts, std::vector<std::string> { "send error" });
    const std::string& text = pair.recording.lines;
    EXPECT_NE(text.find("* URI: /\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Can't send request: Broken pipe!\n"), std::string::npos) << text;
}

void ignore_signal(int)
{ }

// A request longer than the socket can buffer, sent while the peer reads it
// slowly and signals keep landing on the sender. A signal that ends a wait for
// room returns from send with part of the bytes out: the rest must follow, or
// the server reads a request cut short.
TEST(SendRequest, AllOfALongRequestGoesOutThroughASmallSendBuffer)
{
    using namespace std::chrono_literals;

    struct sigaction quiet { };

    quiet.sa_handler = ignore_signal; // no SA_RESTART

    struct sigaction before { };

    ASSERT_EQ(sigaction(SIGUSR1, &quiet, &before), 0);

    struct Case {
        const char* name;
        // Sends and returns the result; expected gets the bytes that must arrive.
        std::function<int(FetchOnPair&, std::string& expected)> send;
    };

    std::string pattern;
    for (int i = 0; pattern.size() < 300'000; ++i)
        pattern.append(std::to_string(i)).push_back('/');
    const Case cases[] = {
        { "send_on_connection",
            [&](FetchOnPair& pair, std::string& expected) {
                expected = pattern;
                return send_on_connection(pair.fetch, pattern);
            } },
        { "send_request of a long URL",
            [&](FetchOnPair& pair, std::string& expected) {
                pair.fetching("http://host.invalid/" + pattern);
                const UrlParts parts = parse_url(pair.target);
                compose_request(
                    pair.settings, request_uri(parts, false), expected, {}, nullptr, {}, parts);
                return send_request(pair.fetch, parts, "", pair.target);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FetchOnPair pair;
        const int small = 4096;
        ASSERT_EQ(
            setsockopt(pair.fetch.connection.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small),
            0);
        std::string expected;
        int result = -1;
        std::atomic<bool> sent { false };
        std::thread sender([&] {
            result = c.send(pair, expected);
            shutdown(pair.fetch.connection.get(), SHUT_WR);
            sent = true;
        });
        std::string received;
        std::thread reader([&] {
            char buffer[1000];
            for (;;) {
                const ssize_t got = recv(pair.far.get(), buffer, sizeof buffer, 0);
                if (got > 0) {
                    received.append(buffer, static_cast<std::size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    return;
                }
                std::this_thread::sleep_for(100us);
            }
        });
        while (!sent) {
            pthread_kill(sender.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(1ms);
        }
        sender.join();
        reader.join();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(pair.recording.state, ENTRY_PENDING);
        EXPECT_EQ(received.size(), expected.size());
        EXPECT_TRUE(received == expected) << "the bytes arrived, but not as sent";
    }
    sigaction(SIGUSR1, &before, nullptr);
}

// Texts that come from a stored attribute, a page, the profile or the URL itself
// reach the request: none of them may end a header line early and start
// another.
TEST(SendRequest, NoTextAddsAHeaderLine)
{
    using namespace std::chrono_literals;

    struct Case {
        const char* name;
        std::string path; // "" with host: a URL of that host through the proxy
        const char* host;
        std::optional<std::string> referer;
        std::string lastModified;
        std::string expectedLines; // between the fixed lines and the empty line
        std::string expectedUriLog;
        const char* mail = nullptr; // the typed e-mail address
    };

    const std::string ims = "Sun, 06 Nov 1994 08:49:37 GMT";
    const Case cases[] = {
        { "stored Last-Modified with CR LF", "/page.html", nullptr, std::nullopt,
            ims + "\r\nX-Injected: 1", "Host: @\r\n", "/page.html" },
        { "stored Last-Modified with LF alone", "/page.html", nullptr, std::nullopt,
            ims + "\nX-Injected: 1", "Host: @\r\n", "/page.html" },
        { "stored Last-Modified with CR alone", "/page.html", nullptr, std::nullopt,
            ims + "\rX-Injected: 1", "Host: @\r\n", "/page.html" },
        { "clean stored Last-Modified is sent", "/page.html", nullptr, std::nullopt, ims,
            "Host: @\r\nIf-Modified-Since: " + ims + "\r\n", "/page.html" },
        { "referer with control bytes", "/page.html", nullptr,
            "http://127.0.0.1/a b\r\nX-Injected: 1\t\x7F", "",
            "Host: @\r\nReferer: http://127.0.0.1/a b%0D%0AX-Injected: 1%09%7F\r\n", "/page.html" },
        { "host with control bytes, through the proxy", "", "evil\r\nX-Injected-Host\x01",
            std::nullopt, "", "Host: evil%0D%0AX-Injected-Host%01\r\n",
            "http://evil\r\nX-Injected-Host\x01/x.html" },
        { "mail address with control bytes", "/page.html", nullptr, std::nullopt, "",
            "Host: @\r\nFrom: me@mail.invalid%0D%0AX-Injected: 1%09%7F\r\n", "/page.html",
            "me@mail.invalid\r\nX-Injected: 1\t\x7F" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LoopbackServer server(
            { test::ScriptedReply { "HTTP/1.0 304 Not Modified\r\n\r\n" } });
        test::FetchFixture fixture;
        fixture.settings.flags |= OPT_MODIFIED_ONLY;
        fixture.referer = c.referer;
        if (c.mail)
            fixture.settings.mailAddress.set(c.mail);
        std::string url = server.url(c.path);
        std::string requestUri = c.path;
        if (c.host) {
            fixture.settings.flags |= OPT_PROXY;
            fixture.settings.proxyHost.set("127.0.0.1");
            fixture.settings.proxyPort = server.port();
            url = std::string("http://") + c.host + "/x.html";
            requestUri = "http://evil%0D%0AX-Injected-Host%01/x.html";
        }
        const test::FetchOutcome got = fixture.fetch(url, c.lastModified);
        EXPECT_EQ(got.info.statusCode, 304) << got.log;
        ASSERT_TRUE(server.wait_for_requests(1, 5s));
        std::string lines = c.expectedLines;
        const std::size_t at = lines.find('@');
        if (at != std::string::npos)
            lines.replace(at, 1, "127.0.0.1:" + std::to_string(server.port()));
        EXPECT_EQ(server.requests().at(0),
            "GET " + requestUri + " HTTP/1.0\r\n" + FIXED + lines + "\r\n");
        EXPECT_NE(got.log.find("* URI: " + c.expectedUriLog + "\n"), std::string::npos) << got.log;
    }
}

} // namespace
} // namespace tamrix
