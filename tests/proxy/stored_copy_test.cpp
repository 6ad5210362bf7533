// Answers from the stored copies: the head built from the file's size and
// attributes, the body for GET only, which URLs map to which file, and
// which names are not used.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>

#include "base/storage_path.h"
#include "http/metadata.h"
#include "proxy/stored_copy.h"
#include "proxy_fixture.h"
#include "support/loopback_server.h"

namespace tamrix {
namespace {

const std::string STATUS = "HTTP/1.0 200 Local file served\r\nServer: Tamrix/2.0\r\n";

std::string head_for(std::size_t length, const std::string& headers = {})
{
    return STATUS + "Content-Length: " + std::to_string(length) + "\r\n" + headers + "\r\n";
}

// Sets an attribute; false when the file system keeps none.
bool set_attribute(const char* name, const std::string& file, std::string_view value)
{
    return write_text_ea(name, file, value) == 0;
}

std::size_t files_under(const std::string& folder)
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            ++count;
    return count;
}

TEST(ProxyStoredCopy, HeadersFromAttributesInFixedOrder)
{
    test::ProxyFixture proxy;
    const std::string body = "<html>stored page</html>\n";
    const std::string file = proxy.store("h.invalid/dir/page.html", body);
    // Written out of order: the reply's order is fixed.
    if (!set_attribute(EA_EXPIRES, file, "Thu, 01 Dec 1994 16:00:00 GMT"))
        GTEST_SKIP() << "no user extended attributes on this file system";
    ASSERT_TRUE(set_attribute(EA_DATE, file, "Tue, 15 Nov 1994 08:12:31 GMT"));
    ASSERT_TRUE(set_attribute(EA_CONTENT_TYPE, file, "text/html"));
    ASSERT_TRUE(set_attribute(EA_LAST_MODIFIED, file, "Sun, 06 Nov 1994 08:49:37 GMT"));
    ASSERT_TRUE(set_attribute(EA_SUBJECT, file, "http://h.invalid/dir/page.html"));
    proxy.start();

    const std::string head = head_for(body.size(),
        "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
        "Content-Type: text/html\r\n"
        "Date: Tue, 15 Nov 1994 08:12:31 GMT\r\n"
        "Expires: Thu, 01 Dec 1994 16:00:00 GMT\r\n");
    EXPECT_EQ(proxy.ask("GET http://h.invalid/dir/page.html HTTP/1.0\r\n\r\n"), head + body);
    EXPECT_EQ(proxy.ask("HEAD http://h.invalid/dir/page.html HTTP/1.0\r\n\r\n"), head);
}

TEST(ProxyStoredCopy, OnlyTheAttributesPresent)
{
    test::ProxyFixture proxy;
    const std::string plain = proxy.store("h.invalid/plain.txt", "plain");
    const std::string some = proxy.store("h.invalid/some.gif", "GIF89a");
    if (!set_attribute(EA_CONTENT_TYPE, some, "image/gif"))
        GTEST_SKIP() << "no user extended attributes on this file system";
    ASSERT_TRUE(set_attribute(EA_EXPIRES, some, "Thu, 01 Dec 1994 16:00:00 GMT"));
    proxy.store("h.invalid/empty", "");
    proxy.start();

    EXPECT_EQ(proxy.ask("GET http://h.invalid/plain.txt HTTP/1.0\r\n\r\n"), head_for(5) + "plain");
    EXPECT_EQ(proxy.ask("GET http://h.invalid/some.gif HTTP/1.0\r\n\r\n"),
        head_for(6, "Content-Type: image/gif\r\nExpires: Thu, 01 Dec 1994 16:00:00 GMT\r\n")
            + "GIF89a");
    EXPECT_EQ(proxy.ask("GET http://h.invalid/empty HTTP/1.0\r\n\r\n"), head_for(0));
    EXPECT_EQ(proxy.ask("HEAD http://h.invalid/empty HTTP/1.0\r\n\r\n"), head_for(0));
}

TEST(ProxyStoredCopy, HeaderValuesThatCouldBreakTheHeadAreLeftOut)
{
    struct Case {
        std::string value;
        bool sent;
    };

    const Case cases[] = {
        { std::string(MAX_STORED_HEADER_VALUE, 'x'), true },
        { std::string(MAX_STORED_HEADER_VALUE + 1, 'x'), false },
        { "text/html\r\nSet-Cookie: a=b", false },
        { "text/html\nX: y", false },
        { "text/html\rX: y", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        test::ProxyFixture proxy;
        const std::string file = proxy.store("h.invalid/a", "abc");
        if (!set_attribute(EA_CONTENT_TYPE, file, c.value))
            GTEST_SKIP() << "no user extended attributes on this file system";
        ASSERT_TRUE(set_attribute(EA_DATE, file, "Tue, 15 Nov 1994 08:12:31 GMT"));
        proxy.start();
        const std::string kept = c.sent ? "Content-Type: " + c.value + "\r\n" : "";
        EXPECT_EQ(proxy.ask("GET http://h.invalid/a HTTP/1.0\r\n\r\n"),
            head_for(3, kept + "Date: Tue, 15 Nov 1994 08:12:31 GMT\r\n") + "abc");
    }
}

TEST(ProxyStoredCopy, UrlsThatMapToTheSameFile)
{
    test::ProxyFixture proxy;
    proxy.store("h.invalid/index.html", "root index");
    proxy.store("h.invalid/sub/index.html", "sub index");
    proxy.store("h.invalid/a b", "blank");
    proxy.store("h.invalid/x.cgi.q=1", "query");
    proxy.start();
    const std::pair<std::string, std::string> cases[] = {
        { "http://h.invalid/", "root index" },
        { "http://h.invalid", "root index" },
        { "http://h.invalid:8080/", "root index" },
        { "http://h.invalid/#top", "root index" },
        { "http://h.invalid/index.html", "root index" },
        { "http://h.invalid/sub/", "sub index" },
        { "http://h.invalid:81/sub/#part", "sub index" },
        { "http://h.invalid/sub/./", "sub index" },
        { "http://h.invalid/x/../sub/", "sub index" },
        { "http://h.invalid/%73ub/", "sub index" },
        { "http://h.invalid/a%20b", "blank" },
        { "http://h.invalid/x.cgi?q=1", "query" },
    };
    for (const auto& [url, body] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(proxy.ask("GET " + url + " HTTP/1.0\r\n\r\n"), head_for(body.size()) + body);
    }
}

TEST(ProxyStoredCopy, NamesThatAreNotServedGoToTheOrigin)
{
    const std::string originReply = "HTTP/1.0 404 Not Found\r\n\r\nnot here";
    test::ProxyFixture proxy;
    // Stored under 127.0.0.1 whatever the port.
    std::filesystem::create_directories(proxy.data_path() + "/127.0.0.1/folder");
    proxy.store("127.0.0.1/present", "present");
    proxy.start();
    const std::string paths[] = { "/folder", "/missing", "/folder/" };
    for (const std::string& path : paths) {
        test::LoopbackServer origin({ test::ScriptedReply { originReply } });
        SCOPED_TRACE(path);
        EXPECT_EQ(proxy.ask("GET " + origin.url(path) + " HTTP/1.0\r\n\r\n"), originReply);
        ASSERT_EQ(origin.requests().size(), 1U);
        EXPECT_EQ(origin.requests()[0], "GET " + path + " HTTP/1.0\r\n\r\n");
    }
    test::LoopbackServer unused({});
    EXPECT_EQ(
        proxy.ask("GET " + unused.url("/present") + " HTTP/1.0\r\n\r\n"), head_for(7) + "present");
    EXPECT_EQ(unused.connections(), 0U);
    EXPECT_EQ(files_under(proxy.data_path()), 1U) << "forwarding stores nothing";
}

TEST(ProxyStoredCopy, LocalNameLongerThanTheLimitIsNotUsed)
{
    test::ProxyFixture proxy;
    const std::string host = "h.invalid";
    std::string path;
    while (proxy.data_path().size() + 1 + host.size() + 1 + path.size() <= MAX_LOCAL_NAME_LENGTH)
        path += std::string(60, 'd') + "/";
    path += "file";
    proxy.store(host + "/" + path, "too long to be used");
    proxy.start();
    const std::string reply = proxy.ask("GET http://" + host + "/" + path + " HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.0 504 ")) << reply;
    EXPECT_EQ(reply.find("too long to be used"), std::string::npos);
}

TEST(ProxyStoredCopy, LargeFileArrivesWhole)
{
    // Over 2 MB, and not a round size.
    std::string body((std::size_t { 2 } << 20) + 12345, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
    test::ProxyFixture proxy;
    proxy.store("h.invalid/big.bin", body);
    proxy.start();
    const std::string reply = proxy.ask("GET http://h.invalid/big.bin HTTP/1.0\r\n\r\n");
    const std::string head = head_for(body.size());
    ASSERT_EQ(reply.size(), head.size() + body.size());
    EXPECT_EQ(reply.substr(0, head.size()), head);
    EXPECT_TRUE(reply.compare(head.size(), std::string::npos, body) == 0);
}

// The port of address; 0 for no IPv4 address.
std::uint16_t port_of(const sockaddr_in& address)
{
    return address.sin_family == AF_INET ? ntohs(address.sin_port) : 0;
}

// The proxy's end of client's connection, which this process holds too:
// bound to proxyPort, with client's port as its peer's. -1 when there is none.
int proxy_end(int client, std::uint16_t proxyPort)
{
    sockaddr_in own {};
    socklen_t size = sizeof own;
    if (getsockname(client, reinterpret_cast<sockaddr*>(&own), &size) != 0)
        return -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in local {};
        sockaddr_in peer {};
        size = sizeof local;
        socklen_t peerSize = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0
            && port_of(local) == proxyPort
            && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0
            && port_of(peer) == port_of(own))
            return fd;
    }
    return -1;
}

// Waits (at most 10 s) until the proxy can send client no more of a reply of
// whole bytes while client does not read: its end has no room to write, or
// it has handed everything over and closed, or client holds the whole reply.
bool wait_until_sending_is_held(int client, std::uint16_t proxyPort, std::size_t whole)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool seen = false;
    while (std::chrono::steady_clock::now() < deadline) {
        int unread = 0;
        if (ioctl(client, FIONREAD, &unread) == 0 && static_cast<std::size_t>(unread) >= whole)
            return true;
        const int far = proxy_end(client, proxyPort);
        if (far < 0 && seen)
            return true;
        seen = seen || far >= 0;
        pollfd room { far, POLLOUT, 0 };
        if (far >= 0 && poll(&room, 1, 0) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A request whose header lines do not fit the proxy's buffer: the stored
// copy must still arrive whole for a client that reads it only later.
TEST(ProxyStoredCopy, LargeFileWholeAfterALongRequestHead)
{
    const std::string body(std::size_t { 1 } << 20, 'b');
    test::ProxyFixture proxy;
    proxy.store("h.invalid/big.bin", body);
    proxy.start();
    std::string request = "GET http://h.invalid/big.bin HTTP/1.0\r\n";
    for (int i = 0; i < 200; ++i)
        request += "Cookie: c" + std::to_string(i) + "=" + std::string(100, 'v') + "\r\n";
    request += "\r\n";
    const UniqueFd client = test::connect_loopback(proxy.port());
    ASSERT_EQ(send(client.get(), request.data(), request.size(), MSG_NOSIGNAL),
        static_cast<ssize_t>(request.size()));
    // The proxy sends all it can before this client reads: it fills the
    // socket buffers, or hands the whole reply over and ends.
    const std::size_t whole = head_for(body.size()).size() + body.size();
    EXPECT_TRUE(wait_until_sending_is_held(client.get(), proxy.port(), whole))
        << "the proxy was still sending freely after 10 s";
    const std::string reply = test::read_until_closed(client.get());
    EXPECT_EQ(reply.size(), whole);
}

} // namespace
} // namespace tamrix
