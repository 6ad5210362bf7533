#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "fetch_fixture.h"
#include "http/metadata.h"
#include "http/response_reader.h"
#include "support/loopback_server.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using test::FetchOutcome;
using test::LoopbackServer;
using test::ScriptedReply;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(MatchHeaderName, Cases)
{
    struct Case {
        const char* line;
        const char* name;
        int match;
    };

    const Case cases[] = {
        { "Content-Type: text/html", "Content-Type", 1 },
        { "content-type:text/html", "Content-Type", 1 },
        { "Content-Type : text/html", "Content-Type", 0 },
        { "Content-Typo: x", "Content-Type", 0 },
        { "Content-Type", "Content-Type", 0 },
        { "Content", "Content-Type", 0 },
        { "Date: x", "Date", 1 },
        { "Dates: x", "Date", 0 },
        { ":", "", 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(match_header_name(c.line, c.name), c.match);
    }
}

TEST(ClassifyHeader, KindsAndValues)
{
    struct Case {
        const char* line;
        int kind;
        const char* value;
    };

    const Case cases[] = {
        { "Content-Type: text/html; charset=x", HDR_CONTENT_TYPE, "text/html; charset=x" },
        { "CONTENT-LENGTH:    42", HDR_CONTENT_LENGTH, "42" },
        { "Date: Sun, 06 Nov 1994 08:49:37 GMT", HDR_DATE, "Sun, 06 Nov 1994 08:49:37 GMT" },
        { "Expires: 0", HDR_EXPIRES, "0" },
        { "Last-Modified: x", HDR_LAST_MODIFIED, "x" },
        { "Location: http://host/", HDR_LOCATION, "http://host/" },
        { "Server: nginx", HDR_SERVER, "nginx" },
        { "Content-Type:text/html", HDR_CONTENT_TYPE, "" },
        { "Content-Type:text/html with blank", HDR_CONTENT_TYPE, "with blank" },
        { "Location:", HDR_LOCATION, "" },
        { "X-Other: 1", -1, "" },
        { " continued line", -1, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string_view value;
        EXPECT_EQ(classify_header(c.line, value), c.kind);
        if (c.kind >= 0) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// A reply played by a scripted server, and what the fetch must make of it.
struct ReplyCase {
    const char* name;
    std::string reply;
    int result;
    int statusCode;
    std::int32_t state;
    std::vector<std::string>
        itemTexts; // after "connected"; an entry ending in '*' matches its prefix
    std::vector<std::string> logLines; // each must appear; one ending in '*' matches its prefix
    std::optional<std::string> stored; // the file afterwards; nullopt: no file
};

void expect_outcome(const ReplyCase& c, const FetchOutcome& got)
{
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.info.statusCode, c.statusCode);
    EXPECT_EQ(got.state, c.state);
    ASSERT_FALSE(got.itemTexts.empty());
    EXPECT_EQ(got.itemTexts.front(), "connected");
    const std::vector<std::string> texts(got.itemTexts.begin() + 1, got.itemTexts.end());
    ASSERT_EQ(texts.size(), c.itemTexts.size()) << got.log;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& want = c.itemTexts[i];
        if (!want.empty() && want.back() == '*')
            EXPECT_EQ(texts[i].substr(0, want.size() - 1), want.substr(0, want.size() - 1));
        else
            EXPECT_EQ(texts[i], want);
    }
    for (const auto& line : c.logLines) {
        const bool prefix = !line.empty() && line.back() == '*';
        const std::string wanted = prefix ? "\n" + line.substr(0, line.size() - 1) : line + "\n";
        EXPECT_TRUE(contains(got.log, wanted)) << "missing log line: " << line << "\n" << got.log;
    }
    EXPECT_EQ(got.stored, c.stored);
}

TEST(ReadResponse, StatusLinesAndHeaders)
{
    const ReplyCase cases[] = {
        { "200 with length", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", 0, 200,
            ENTRY_PENDING, { "OK*" },
            { "HTTP/1.0 200 OK", "Content-Length: 5", "* End of header.", "5 Bytes received*" },
            "hello" },
        { "HTTP/1.1 is 1.x", "HTTP/1.1 200 OK\r\n\r\nbody", 0, 200, ENTRY_PENDING, { "OK*" }, {},
            "body" },
        { "lower-case http", "http/1.0 200 OK\n\nx", 0, 200, ENTRY_PENDING, { "OK*" }, {}, "x" },
        { "HTTP/2.0", "HTTP/2.0 200 OK\r\n\r\n", 1, 0, ENTRY_FAILED, { "unsupported HTTP version" },
            { "Server uses unsupported protocol version!" }, std::nullopt },
        { "not HTTP at all", "<html><body>hi</body></html>\r\n", 1, 0, ENTRY_FAILED,
            { "not a HTTP reply" },
            { "<html><body>hi</body></html>", "Shut her down, Scotty, she's sucking mud again!" },
            std::nullopt },
        { "404", "HTTP/1.0 404 Not Found\r\nContent-Length: 3\r\n\r\nno!", 0, 404, ENTRY_FAILED,
            { "404 Not Found" }, { "Server says: '404 Not Found'", "Content-Length: 3" },
            std::nullopt },
        { "302 keeps the location", "HTTP/1.0 302 Found\r\nLocation: http://other.invalid/\r\n\r\n",
            0, 302, ENTRY_PENDING, {}, { "Server says: '302 Found'" }, std::nullopt },
        { "first line empty", "\r\nHTTP/1.0 200 OK\r\n\r\n", 0, 0, ENTRY_PENDING, {},
            { "* End of header." }, std::nullopt },
        { "code that is no number", "HTTP/1.0 OK\r\nContent-Type: text/html\r\n\r\n", 1, 0,
            ENTRY_FAILED, { "not a HTTP reply" }, { "HTTP/1.0 OK", "Content-Type: text/html" },
            std::nullopt },
        { "code 0 then a real status line", "HTTP/1.0 OK\r\nHTTP/1.0 200 OK\r\n\r\nz", 0, 200,
            ENTRY_PENDING, { "OK*" }, {}, "z" },
        { "stream ends inside the header, length announced",
            "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n", 2, 200, ENTRY_FAILED, { "incomplete" },
            { "Server said it'd send 4 bytes, but sent 0 bytes instead. Broken connection?" },
            std::nullopt },
        { "body shorter than announced",
            "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(900, 'b'), 2, 200,
            ENTRY_FAILED, { "incomplete" },
            { "Server said it'd send 1000 bytes, but sent 900 bytes instead. Broken connection?" },
            std::nullopt },
        { "body longer than announced", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nabc", 2, 200,
            ENTRY_FAILED, { "incomplete" },
            { "Server said it'd send 2 bytes, but sent 3 bytes instead. Broken connection?" },
            std::nullopt },
        { "no length: stored until the close", "HTTP/1.0 200 OK\r\n\r\n" + std::string(20000, 'c'),
            0, 200, ENTRY_PENDING, { "OK*" }, { "20000 Bytes received*" },
            std::string(20000, 'c') },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server({ ScriptedReply { c.reply } });
        test::FetchFixture fixture;
        const FetchOutcome got = fixture.fetch(server.url("/page"));
        expect_outcome(c, got);
    }
}

TEST(ReadResponse, HeaderValuesKept)
{
    LoopbackServer server({ ScriptedReply { "HTTP/1.0 200 OK\r\n"
                                            "content-type: TEXT/HTML ; charset=iso-8859-1\r\n"
                                            "Date: Mon, 07 Nov 1994 10:00:00 GMT\r\n"
                                            " a continuation line\r\n"
                                            "Expires: Thu, 01 Dec 1994 16:00:00 GMT\r\n"
                                            "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                                            "Location: http://first.invalid/\r\n"
                                            "Location: http://second.invalid/\r\n"
                                            "Location:"
        + std::string(" http://") + std::string(600, 'l')
        + "\r\n"
          "Server: test\r\n"
          "\r\n"
          "<html></html>" } });
    test::FetchFixture fixture;
    const FetchOutcome got = fixture.fetch(server.url("/"));
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.info.contentType, "TEXT/HTML ");
    EXPECT_EQ(got.info.date, "Mon, 07 Nov 1994 10:00:00 GMT");
    EXPECT_EQ(got.info.expires, "Thu, 01 Dec 1994 16:00:00 GMT");
    EXPECT_EQ(got.info.lastModified, "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(got.info.lastModifiedDate, 0x1D66);
    EXPECT_EQ(got.info.lastModifiedTime, 0x4632);
    EXPECT_EQ(got.info.location, "") << "a location too long to keep is dropped";
    EXPECT_EQ(got.info.contentLength, 13);
    EXPECT_TRUE(contains(got.log, " a continuation line\n"));
    EXPECT_EQ(got.stored, "<html></html>");
}

TEST(ReadResponse, RequestBytesReachTheServer)
{
    LoopbackServer server({ ScriptedReply { "HTTP/1.0 304 Not Modified\r\n\r\n" } });
    test::FetchFixture fixture;
    fixture.settings.mailAddress.set("me@mail.invalid");
    const FetchOutcome got
        = fixture.fetch(server.url("/a/b.html?x=1#top"), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.info.statusCode, 304);
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
    EXPECT_EQ(server.requests().at(0),
        "GET /a/b.html?x=1 HTTP/1.0\r\n"
        "User-Agent: KTW-Tamrix/2.0 (OS/2)\r\n"
        "Connection: close\r\n"
        "Accept: image/gif, image/jpeg, */*\r\n"
        "Accept-Language: en\r\n"
        "Host: 127.0.0.1:"
            + std::to_string(server.port())
            + "\r\n"
              "From: me@mail.invalid\r\n"
              "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
              "\r\n");
}

TEST(ReadResponse, SizeLimit)
{
    struct Case {
        const char* name;
        std::string reply;
        int result;
        std::int32_t state;
        std::vector<std::string> itemTexts;
    };

    const std::string header = "HTTP/1.0 200 OK\r\n";
    const Case cases[] = {
        { "announced above the limit",
            header + "Content-Length: 6000\r\n\r\n" + std::string(6000, 'a'), 1, ENTRY_SKIPPED,
            { "too long" } },
        { "announced at the limit",
            header + "Content-Length: 5000\r\n\r\n" + std::string(5000, 'a'), 0, ENTRY_PENDING,
            { "OK*" } },
        { "unannounced, passes the limit", header + "\r\n" + std::string(20000, 'a'), 0,
            ENTRY_PENDING, { "max. size reached", "OK*" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server({ ScriptedReply { c.reply } });
        test::FetchFixture fixture;
        fixture.settings.flags |= OPT_MAX_SIZE;
        fixture.settings.maxSize = 5000;
        const FetchOutcome got = fixture.fetch(server.url("/big"));
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.state, c.state);
        ASSERT_EQ(got.itemTexts.size(), c.itemTexts.size() + 1);
        for (std::size_t i = 0; i < c.itemTexts.size(); ++i) {
            const std::string& want = c.itemTexts[i];
            const std::string& text = got.itemTexts[i + 1];
            if (want.back() == '*')
                EXPECT_EQ(text.substr(0, want.size() - 1), want.substr(0, want.size() - 1));
            else
                EXPECT_EQ(text, want);
        }
        if (c.state == ENTRY_SKIPPED) {
            EXPECT_FALSE(got.stored);
            EXPECT_TRUE(contains(got.log, "Item too large (6000 bytes), skipping\n"));
        }
        if (std::string(c.name) == "unannounced, passes the limit") {
            ASSERT_TRUE(got.stored);
            EXPECT_GT(got.stored->size(), 5000u);
            EXPECT_LE(got.stored->size(), 5000u + HEADER_LINE_BUFFER_SIZE);
            EXPECT_TRUE(contains(got.log, "Max size reached, stopping download\n"));
        }
    }
}

TEST(ReadResponse, FailedReceivesAreRetriedAndKeepTheOldCopy)
{
    struct Case {
        const char* name;
        ScriptedReply reply;
    };

    const Case cases[] = {
        { "reset inside the header",
            { "HTTP/1.0 200 OK\r\nContent-Le", true, ScriptedReply::RESET } },
        { "reset inside the body",
            { "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(3000, 'n'), true,
                ScriptedReply::RESET } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server({ c.reply });
        test::FetchFixture fixture;
        const std::string url = server.url("/kept.html");
        write_file(fixture.local_path(url), "the good old copy");
        const FetchOutcome got = fixture.fetch(url);
        EXPECT_EQ(got.result, 2);
        EXPECT_EQ(got.state, ENTRY_FAILED);
        EXPECT_EQ(got.itemTexts.back(), "receive error");
        EXPECT_TRUE(contains(got.log, "Error receiving data: Connection reset by peer!\n"))
            << got.log;
        EXPECT_EQ(got.stored, "the good old copy");
    }
}

// No temporary file may stay beside the stored one.
void expect_no_temporary_files(const std::string& localPath)
{
    for (const auto& entry :
        std::filesystem::directory_iterator(std::filesystem::path(localPath).parent_path()))
        EXPECT_EQ(entry.path().filename().string().rfind(".tamrix-", 0), std::string::npos)
            << entry.path();
}

TEST(ReadResponse, ReplyCutInsideItsHeaderKeepsTheOldCopy)
{
    struct Case {
        const char* name;
        std::string reply;
        const char* logLine;
    };

    const char* const cut = "Reply ended inside its header. Broken connection?";
    const Case cases[] = {
        { "status line alone", "HTTP/1.0 200 OK\r\n", cut },
        { "status line without its line end", "HTTP/1.0 200 OK", cut },
        { "header lines, then the close", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n", cut },
        { "last header line without its line end", "HTTP/1.0 200 OK\r\nServer: x", cut },
        { "a length announced", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n",
            "Server said it'd send 4 bytes, but sent 0 bytes instead. Broken connection?" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server({ ScriptedReply { c.reply } });
        test::FetchFixture fixture;
        const std::string url = server.url("/kept.html");
        write_file(fixture.local_path(url), "the good old copy");
        const FetchOutcome got = fixture.fetch(url);
        EXPECT_EQ(got.result, RESPONSE_RETRY);
        EXPECT_EQ(got.info.statusCode, 200);
        EXPECT_EQ(got.state, ENTRY_FAILED);
        EXPECT_EQ(got.itemTexts.back(), "incomplete");
        EXPECT_TRUE(contains(got.log, std::string("\n") + c.logLine + "\n")) << got.log;
        EXPECT_EQ(got.stored, "the good old copy");
        expect_no_temporary_files(got.info.localPath);
    }
}

// A header made of lines of the given total size (status line and line ends
// included), then the empty line and a short body.
std::string header_of_size(std::size_t total)
{
    std::string reply = "HTTP/1.0 200 OK\r\n";
    const std::string start = "X-Fill: ";
    while (reply.size() < total) {
        const std::size_t left = total - reply.size();
        const std::size_t line = left >= 4000 + 20 ? 4000 : left;
        reply += start + std::string(line - start.size() - 2, 'f') + "\r\n";
    }
    return reply + "\r\nbody";
}

TEST(ReadResponse, HeaderLimit)
{
    ASSERT_EQ(header_of_size(MAX_HEADER_BYTES).size(), MAX_HEADER_BYTES + 6);

    struct Case {
        const char* name;
        std::size_t headerSize;
        bool passes;
    };

    const Case cases[] = {
        { "at the limit", MAX_HEADER_BYTES, true },
        { "one byte more", MAX_HEADER_BYTES + 1, false },
        { "far beyond", 8 * MAX_HEADER_BYTES, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server({ ScriptedReply { header_of_size(c.headerSize) } });
        test::FetchFixture fixture;
        const std::string url = server.url("/big-header.html");
        write_file(fixture.local_path(url), "the good old copy");
        const FetchOutcome got = fixture.fetch(url);
        // Each line is logged once at most: the log stays near the limit.
        EXPECT_LT(got.log.size(), MAX_HEADER_BYTES + MAX_HEADER_BYTES / 8);
        if (c.passes) {
            EXPECT_EQ(got.result, RESPONSE_READ);
            EXPECT_EQ(got.stored, "body");
            continue;
        }
        EXPECT_EQ(got.result, RESPONSE_GIVE_UP);
        EXPECT_EQ(got.state, ENTRY_FAILED);
        EXPECT_EQ(got.itemTexts.back(), "header too long");
        EXPECT_TRUE(contains(got.log, "\nReply header longer than 1048576 bytes, giving up!\n"))
            << got.log.substr(got.log.size() - std::min<std::size_t>(got.log.size(), 300));
        EXPECT_EQ(got.stored, "the good old copy");
        expect_no_temporary_files(got.info.localPath);
    }
}

// Bytes that have arrived on a TCP socket so far; nothing when unknown.
std::optional<std::uint64_t> bytes_arrived(int socket)
{
    tcp_info info {};
    socklen_t size = sizeof info;
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0
        || size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return std::nullopt;
    return std::uint64_t { info.tcpi_bytes_received };
}

// Bytes the reader of a TCP socket has taken from it so far: what arrived
// less what waits unread, counted while nothing arrives. 0 when unknown.
std::uint64_t bytes_taken(int socket)
{
    for (;;) {
        const std::optional<std::uint64_t> before = bytes_arrived(socket);
        int unread = 0;
        if (!before || ioctl(socket, FIONREAD, &unread) != 0 || unread < 0)
            return 0;
        const std::optional<std::uint64_t> after = bytes_arrived(socket);
        const auto waiting = static_cast<std::uint64_t>(unread);
        if (after == before && waiting <= *before)
            return *before - waiting;
    }
}

TEST(ReadResponse, StopDuringTheBodyIsAReceiveError)
{
    // The server sends part of the body and then stalls; the GUI thread's
    // Stop shuts the connection down while the worker waits in a receive.
    const std::string sent
        = "HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(5000, 's');
    LoopbackServer server({ ScriptedReply { sent, true, ScriptedReply::STALL } });
    test::FetchFixture fixture;
    const std::string url = server.url("/stalled.bin");
    write_file(fixture.local_path(url), "previous copy");
    const FetchOutcome got = fixture.fetch(url, {}, [&](FetchContext& fetch) {
        // The worker has read all that was sent: it waits at the stall.
        const int socket = fetch.connection.get();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (bytes_taken(socket) < sent.size() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(bytes_taken(socket), sent.size()) << "the worker did not read the part sent";
        fetch.stopRequested = true;
        fetch.connection.abort();
    });
    EXPECT_EQ(got.result, 2);
    EXPECT_EQ(got.state, ENTRY_FAILED);
    EXPECT_EQ(got.itemTexts.back(), "receive error");
    EXPECT_TRUE(contains(got.log, "Error receiving data: Software caused connection abort!\n"))
        << got.log;
    EXPECT_EQ(got.stored, "previous copy");
    expect_no_temporary_files(got.info.localPath);
}

TEST(ReadResponse, FileThatCannotBeCreated)
{
    LoopbackServer server({ ScriptedReply { "HTTP/1.0 200 OK\r\n\r\nbody" } });
    test::FetchFixture fixture;
    const std::string url = server.url("/blocked/page.html");
    // A file where the page's folder should be.
    const std::string folder
        = std::filesystem::path(fixture.local_path(url)).parent_path().string();
    write_file(folder, "not a folder");
    const FetchOutcome got = fixture.fetch(url);
    EXPECT_EQ(got.result, 2);
    EXPECT_EQ(got.state, ENTRY_FAILED);
    EXPECT_EQ(got.itemTexts.back(), "file creation error");
    EXPECT_TRUE(contains(got.log, "Can't create file '" + got.info.localPath + "'!\n")) << got.log;
}

TEST(ReadResponse, SuccessReplacesTheOldCopyAndKeepsItsAttributes)
{
    LoopbackServer server(
        { ScriptedReply { "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nnew body" } });
    test::FetchFixture fixture;
    const std::string url = server.url("/doc.txt");
    const std::string path = fixture.local_path(url);
    write_file(path, "old body, longer than the new one");
    if (write_text_ea(EA_EXPIRES, path, "Thu, 01 Dec 1994 16:00:00 GMT") != 0)
        GTEST_SKIP() << "no user extended attributes on this file system";
    const FetchOutcome got = fixture.fetch(url);
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.stored, "new body");
    // The reply brought no Expires: the old copy's value lives on in the new file.
    std::string expires;
    EXPECT_EQ(read_text_ea(EA_EXPIRES, path, expires), 0);
    EXPECT_EQ(expires, "Thu, 01 Dec 1994 16:00:00 GMT");
    // What it did bring is on the file already, with the URL.
    std::string value;
    EXPECT_EQ(read_text_ea(EA_CONTENT_TYPE, path, value), 0);
    EXPECT_EQ(value, "text/plain");
    EXPECT_EQ(read_text_ea(EA_SUBJECT, path, value), 0);
    EXPECT_EQ(value, url);
}

} // namespace
} // namespace tamrix
