// A reply's head read into its record without a socket: the status line's
// verdict, the fields the run keeps, the size limit and interim replies.
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/reply_head.h"

namespace tamrix {
namespace {

TEST(ReplyHead, StatusLines)
{
    struct Case {
        const char* line;
        HeadLine verdict;
        std::int32_t code;
        const char* text;
    };

    const Case cases[] = {
        { "HTTP/1.0 200 OK", HeadLine::GO_ON, 200, "200 OK" },
        { "http/1.1  404  Not Found", HeadLine::GO_ON, 404, "404  Not Found" },
        { "HTTP/1.1 304", HeadLine::GO_ON, 304, "304" },
        { "HTTP/1.1", HeadLine::GO_ON, 0, "" },
        { "HTTP/1.1 abc", HeadLine::GO_ON, 0, "abc" },
        { "HTTP/1.1 99999999999 Big", HeadLine::GO_ON, 2147483647, "99999999999 Big" },
        { "HTTP/2 200", HeadLine::UNSUPPORTED_VERSION, 0, "" },
        { "HTTP/0.9 200", HeadLine::UNSUPPORTED_VERSION, 0, "" },
        { "ICY 200 OK", HeadLine::NOT_HTTP, 0, "" },
        { "", HeadLine::NOT_HTTP, 0, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ResponseInfo info;
        ReplyHead head(info, false, std::nullopt);
        EXPECT_EQ(head.status_line(c.line), c.verdict);
        EXPECT_EQ(info.statusCode, c.code);
        EXPECT_EQ(head.status_text(), c.text);
    }
}

TEST(ReplyHead, FieldsTheRunKeeps)
{
    ResponseInfo info;
    info.expires = "stored expiry";
    info.lastModified = "stored date";
    ReplyHead head(info, false, std::nullopt);
    ASSERT_EQ(head.status_line("HTTP/1.1 301 Moved"), HeadLine::GO_ON);
    const std::vector<std::string> lines = {
        "Content-Type: text/html; charset=utf-8",
        "content-length: 1234",
        "Date: Sun, 06 Nov 1994 08:49:37 GMT",
        "Last-Modified: Sat, 05 Nov 1994 08:49:37 GMT",
        "Location: http://host/new.html",
        "X-Other: ignored",
        "Server: nginx",
    };
    for (const std::string& line : lines)
        EXPECT_EQ(head.header_line(line), HeadLine::GO_ON) << line;
    EXPECT_EQ(info.contentType, "text/html");
    EXPECT_EQ(info.contentLength, 1234);
    EXPECT_TRUE(head.length_announced());
    EXPECT_EQ(info.date, "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(info.expires, "stored expiry"); // none in the reply: the stored one stays
    EXPECT_EQ(info.lastModified, "Sat, 05 Nov 1994 08:49:37 GMT");
    EXPECT_NE(info.lastModifiedDate, 0);
    EXPECT_EQ(info.location, "http://host/new.html");

    // Values too long to keep: texts are cut, a location is dropped.
    ReplyHead again(info, false, std::nullopt);
    again.header_line("Content-Type: " + std::string(200, 't'));
    again.header_line("Location: http://host/" + std::string(MAX_LOCATION_LENGTH, 'l'));
    EXPECT_EQ(info.contentType.size(), MAX_CONTENT_TYPE_LENGTH);
    EXPECT_TRUE(info.location.empty());
}

TEST(ReplyHead, SizeLimitAgainstTheAnnouncedLength)
{
    struct Case {
        const char* line;
        std::optional<std::uint64_t> limit;
        HeadLine verdict;
    };

    const Case cases[] = {
        { "Content-Length: 100", 100, HeadLine::GO_ON },
        { "Content-Length: 101", 100, HeadLine::TOO_LARGE },
        { "Content-Length: 101", std::nullopt, HeadLine::GO_ON },
        // A negative length reads as larger than any limit, as it always has.
        { "Content-Length: -1", 100, HeadLine::TOO_LARGE },
        { "Content-Length: 99999999999999999999999", 100, HeadLine::TOO_LARGE },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ResponseInfo info;
        ReplyHead head(info, false, c.limit);
        head.status_line("HTTP/1.0 200 OK");
        EXPECT_EQ(head.header_line(c.line), c.verdict);
        EXPECT_EQ(head.length_announced(), c.verdict == HeadLine::GO_ON);
    }
}

TEST(ReplyHead, InterimRepliesOnlyOnKeptConnections)
{
    ResponseInfo info;
    info.lastModified = "stored";
    const ResponseInfo before = info;
    ReplyHead kept(info, true, std::nullopt);
    kept.status_line("HTTP/1.1 100 Continue");
    kept.header_line("Last-Modified: from the interim reply");
    kept.header_line("Connection: close");
    EXPECT_TRUE(kept.interim());
    kept.restart(before);
    EXPECT_EQ(info.statusCode, 0);
    EXPECT_EQ(info.lastModified, "stored");
    kept.status_line("HTTP/1.1 200 OK");
    kept.header_line("Content-Length: 3");
    EXPECT_FALSE(kept.interim());
    // What the interim reply said about the connection is gone with it.
    EXPECT_TRUE(kept.framing().persistent(200));
    EXPECT_EQ(kept.framing().body(200), BodyFraming::LENGTH);

    ResponseInfo plain;
    ReplyHead once(plain, false, std::nullopt);
    once.status_line("HTTP/1.1 100 Continue");
    EXPECT_FALSE(once.interim());
}

// Retry-After is kept for the run in either form, cut like the date texts,
// and its line changes nothing else the head gives.
TEST(ReplyHead, RetryAfterIsKeptAndChangesNothingElse)
{
    const std::vector<std::string> lines = {
        "Content-Type: text/html",
        "Content-Length: 12",
        "Date: Sun, 06 Nov 1994 08:49:37 GMT",
        "Expires: Sun, 06 Nov 1994 09:49:37 GMT",
        "Last-Modified: Sat, 05 Nov 1994 08:49:37 GMT",
        "Location: http://host/later.html",
        "Connection: keep-alive",
    };

    struct Read {
        ResponseInfo info;
        std::string statusText;
        bool lengthAnnounced = false;
        bool persistent = false;
        BodyFraming body = BodyFraming::LENGTH;
    };

    const auto read = [&lines](const std::vector<std::string>& extra) {
        Read result;
        ReplyHead head(result.info, true, std::nullopt);
        head.status_line("HTTP/1.1 503 Service Unavailable");
        for (const std::string& line : lines)
            EXPECT_EQ(head.header_line(line), HeadLine::GO_ON) << line;
        for (const std::string& line : extra)
            EXPECT_EQ(head.header_line(line), HeadLine::GO_ON) << line;
        result.statusText = head.status_text();
        result.lengthAnnounced = head.length_announced();
        result.persistent = head.framing().persistent(result.info.statusCode);
        result.body = head.framing().body(result.info.statusCode);
        return result;
    };

    struct Case {
        std::string line;
        std::string kept;
    };

    const Case cases[] = {
        { "Retry-After: 120", "120" },
        { "retry-after:   Sun, 06 Nov 1994 08:51:37 GMT", "Sun, 06 Nov 1994 08:51:37 GMT" },
        { "Retry-After: " + std::string(200, '9'), std::string(MAX_DATE_TEXT_LENGTH, '9') },
        { "Retry-After-Later: 5", "" }, // another header that begins alike
    };
    const Read without = read({});
    EXPECT_TRUE(without.info.retryAfter.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Read with = read({ c.line });
        EXPECT_EQ(with.info.retryAfter, c.kept);
        EXPECT_EQ(with.info.statusCode, without.info.statusCode);
        EXPECT_EQ(with.info.contentType, without.info.contentType);
        EXPECT_EQ(with.info.contentLength, without.info.contentLength);
        EXPECT_EQ(with.info.date, without.info.date);
        EXPECT_EQ(with.info.expires, without.info.expires);
        EXPECT_EQ(with.info.lastModified, without.info.lastModified);
        EXPECT_EQ(with.info.lastModifiedDate, without.info.lastModifiedDate);
        EXPECT_EQ(with.info.lastModifiedTime, without.info.lastModifiedTime);
        EXPECT_EQ(with.info.location, without.info.location);
        EXPECT_EQ(with.statusText, without.statusText);
        EXPECT_EQ(with.lengthAnnounced, without.lengthAnnounced);
        EXPECT_EQ(with.persistent, without.persistent);
        EXPECT_EQ(with.body, without.body);
    }

    std::string_view value;
    EXPECT_EQ(classify_header("Retry-After: 5", value), HDR_RETRY_AFTER);
    EXPECT_EQ(value, "5");
}

} // namespace
} // namespace tamrix
