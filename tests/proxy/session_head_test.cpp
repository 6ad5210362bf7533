// Request and reply heads read inside an intercepted session: what is taken
// as a request, what is refused, and what the framing words say.
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>

#include "base/unique_fd.h"
#include "proxy/session_head.h"

namespace tamrix {
namespace {

// A reader over a socket pair whose other end has sent bytes and closed.
struct SentBytes {
    UniqueFd ours;
    std::unique_ptr<SocketReader> reader;

    explicit SentBytes(std::string_view bytes)
    {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        ours.reset(ends[0]);
        const UniqueFd theirs(ends[1]);
        EXPECT_EQ(
            send(theirs.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        reader = reader_create(ours.get());
    }
};

TEST(SessionHead, Requests)
{
    struct Case {
        const char* name;
        std::string bytes;
        RequestRead read;
        const char* method = "";
        const char* target = "";
        bool keepAlive = false;
    };

    const std::string tooLong(MAX_SESSION_HEAD_BYTES, 'x');
    const Case cases[] = {
        { "HTTP/1.1 keeps by default", "GET /a HTTP/1.1\r\nHost: h\r\n\r\n", RequestRead::REQUEST,
            "GET", "/a", true },
        { "close ends it", "GET /a HTTP/1.1\r\nConnection: Keep-Alive, CLOSE\r\n\r\n",
            RequestRead::REQUEST, "GET", "/a", false },
        { "HTTP/1.0 closes by default", "HEAD /b HTTP/1.0\r\n\r\n", RequestRead::REQUEST, "HEAD",
            "/b", false },
        { "HTTP/1.0 asks to keep", "GET /b HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
            RequestRead::REQUEST, "GET", "/b", true },
        { "empty lines before it", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", RequestRead::REQUEST, "GET",
            "/", true },
        { "nothing at all", "", RequestRead::CLOSED },
        { "head cut short", "GET / HTTP/1.1\r\nHost: h\r\n", RequestRead::CLOSED },
        { "no version", "GET /\r\n\r\n", RequestRead::MALFORMED },
        { "other protocol", "GET / SPDY/3\r\n\r\n", RequestRead::MALFORMED },
        { "two blanks", "GET  / HTTP/1.1\r\n\r\n", RequestRead::MALFORMED },
        { "lengths differ", "POST / HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 4\r\n\r\n",
            RequestRead::MALFORMED },
        { "length not a number", "POST / HTTP/1.1\r\nContent-Length: -3\r\n\r\n",
            RequestRead::MALFORMED },
        { "head too large", "GET / HTTP/1.1\r\nX: " + tooLong + "\r\n\r\n",
            RequestRead::MALFORMED },
        { "request line too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n",
            RequestRead::MALFORMED },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SentBytes sent(c.bytes);
        ProxyLineBuffer line;
        SessionRequest request;
        ASSERT_EQ(read_session_request(*sent.reader, line, request), c.read);
        if (c.read != RequestRead::REQUEST)
            continue;
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(request.keepAlive, c.keepAlive);
    }
}

TEST(SessionHead, TwoRequestsAndABodyInARow)
{
    SentBytes sent("POST /form HTTP/1.1\r\nContent-Length: 5\r\nTransfer-encoding: chunked\r\n\r\n"
                   "a=b&cGET /next HTTP/1.1\r\n\r\n");
    ProxyLineBuffer line;
    SessionRequest request;
    ASSERT_EQ(read_session_request(*sent.reader, line, request), RequestRead::REQUEST);
    EXPECT_EQ(request.fields.contentLength, 5u);
    EXPECT_TRUE(request.fields.transferEncoding);
    EXPECT_EQ(request.lines, "Content-Length: 5\r\nTransfer-encoding: chunked\r\n");
    char body[5];
    ASSERT_EQ(reader_read_block(*sent.reader, body, 5), 5);
    EXPECT_EQ(std::string_view(body, 5), "a=b&c");
    ASSERT_EQ(read_session_request(*sent.reader, line, request), RequestRead::REQUEST);
    EXPECT_EQ(request.target, "/next");
    EXPECT_FALSE(request.fields.contentLength);
}

TEST(SessionHead, HttpsRequestLines)
{
    struct Case {
        const char* target;
        std::uint16_t port;
        const char* line; // "" for none
    };

    const Case cases[] = {
        { "/a?b=c", 443, "GET https://site.test/a?b=c HTTP/1.1" },
        { "/", 8443, "GET https://site.test:8443/ HTTP/1.1" },
        { "https://SITE.test/x", 443, "GET https://site.test/x HTTP/1.1" },
        { "https://site.test:8443/x", 8443, "GET https://site.test:8443/x HTTP/1.1" },
        { "https://site.test/x", 8443, "" },
        { "https://other.test/x", 443, "" },
        { "https://site.test", 443, "" },
        { "http://site.test/x", 443, "" },
        { "*", 443, "" },
        { "x/y", 443, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        SessionRequest request;
        request.method = "GET";
        request.target = c.target;
        request.version = "HTTP/1.1";
        const std::optional<std::string> line = https_request_line(request, "site.test", c.port);
        EXPECT_EQ(line.value_or(""), c.line);
    }
}

// In a session with an IPv6 literal (its CONNECT target, canonical), a URL
// target names it in any spelling; the ':' in the brackets are no port's.
TEST(SessionHead, HttpsRequestLinesOfAnIpv6Literal)
{
    struct Case {
        const char* target;
        std::uint16_t port;
        const char* line; // "" for none
    };

    const Case cases[] = {
        { "/a", 443, "GET https://[::1]/a HTTP/1.1" },
        { "/a", 8443, "GET https://[::1]:8443/a HTTP/1.1" },
        { "https://[::1]/x", 443, "GET https://[::1]/x HTTP/1.1" },
        { "https://[0:0::1]:8443/x", 8443, "GET https://[::1]:8443/x HTTP/1.1" },
        { "https://[::1]:443/x", 443, "GET https://[::1]/x HTTP/1.1" },
        { "https://[::1]/x", 8443, "" },
        { "https://[::1]:8443/x", 443, "" },
        { "https://[::2]/x", 443, "" },
        { "https://[::1/x", 443, "" },
        { "https://::1/x", 443, "" },
        { "https://127.0.0.1/x", 443, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        SessionRequest request;
        request.method = "GET";
        request.target = c.target;
        request.version = "HTTP/1.1";
        const std::optional<std::string> line = https_request_line(request, "[::1]", c.port);
        EXPECT_EQ(line.value_or(""), c.line);
    }
}

TEST(SessionHead, HopByHopLinesStayBehind)
{
    const std::string lines
        = "Host: h\r\nConnection: keep-alive\r\nproxy-authorization: Basic x\r\n"
          "Expect: 100-continue\r\nCookie: a=b\r\nKEEP-ALIVE: 5\r\n";
    EXPECT_EQ(without_fields(lines, REQUEST_HOP_FIELDS), "Host: h\r\nCookie: a=b\r\n");
    const HeadFields fields = read_head_fields("Proxy-Connection: keep-alive\r\n");
    EXPECT_TRUE(fields.keepAlive);
    EXPECT_FALSE(fields.close);
}

} // namespace
} // namespace tamrix
