// How the head of a reply on a kept connection frames its body and whether
// the connection may carry the next request.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "http/reply_framing.h"

namespace tamrix {
namespace {

struct FramingCase {
    const char* name;
    const char* status;
    std::vector<std::string> headers;
    std::int32_t code;
    BodyFraming body;
    bool persistent;
    bool gzip;
    std::uint64_t length;
};

TEST(ReplyFraming, HeadsTable)
{
    const std::vector<FramingCase> cases = {
        { "1.1 with length", "HTTP/1.1 200 OK", { "Content-Length: 12" }, 200, BodyFraming::LENGTH,
            true, false, 12 },
        { "length 0", "HTTP/1.1 200 OK", { "Content-Length: 0" }, 200, BodyFraming::LENGTH, true,
            false, 0 },
        { "name in any case, blanks around", "HTTP/1.1 200 OK", { "content-LENGTH:\t 7 " }, 200,
            BodyFraming::LENGTH, true, false, 7 },
        { "chunked", "HTTP/1.1 200 OK", { "Transfer-Encoding: chunked" }, 200, BodyFraming::CHUNKED,
            true, false, 0 },
        { "chunked in capitals", "HTTP/1.1 200 OK", { "TRANSFER-ENCODING: Chunked" }, 200,
            BodyFraming::CHUNKED, true, false, 0 },
        { "chunked wins over a length, which ends the connection", "HTTP/1.1 200 OK",
            { "Content-Length: 5", "Transfer-Encoding: chunked" }, 200, BodyFraming::CHUNKED, false,
            false, 5 },
        { "a coding not understood: to the close", "HTTP/1.1 200 OK",
            { "Transfer-Encoding: gzip, chunked" }, 200, BodyFraming::UNTIL_CLOSE, false, false,
            0 },
        { "neither: to the close", "HTTP/1.1 200 OK", {}, 200, BodyFraming::UNTIL_CLOSE, false,
            false, 0 },
        { "close asked", "HTTP/1.1 200 OK", { "Content-Length: 3", "Connection: close" }, 200,
            BodyFraming::LENGTH, false, false, 3 },
        { "close among tokens", "HTTP/1.1 200 OK",
            { "Content-Length: 3", "Connection: Upgrade, CLOSE" }, 200, BodyFraming::LENGTH, false,
            false, 3 },
        { "1.0 without keep-alive", "HTTP/1.0 200 OK", { "Content-Length: 3" }, 200,
            BodyFraming::LENGTH, false, false, 3 },
        { "1.0 with keep-alive", "HTTP/1.0 200 OK",
            { "Content-Length: 3", "Connection: Keep-Alive" }, 200, BodyFraming::LENGTH, true,
            false, 3 },
        { "two lengths that differ", "HTTP/1.1 200 OK",
            { "Content-Length: 3", "Content-Length: 4" }, 200, BodyFraming::UNTIL_CLOSE, false,
            false, 4 },
        { "two equal lengths", "HTTP/1.1 200 OK", { "Content-Length: 3", "Content-Length: 3" }, 200,
            BodyFraming::LENGTH, true, false, 3 },
        { "a length that is not a number", "HTTP/1.1 200 OK", { "Content-Length: 3x" }, 200,
            BodyFraming::UNTIL_CLOSE, false, false, 0 },
        { "a negative length", "HTTP/1.1 200 OK", { "Content-Length: -1" }, 200,
            BodyFraming::UNTIL_CLOSE, false, false, 0 },
        { "a length past 63 bits", "HTTP/1.1 200 OK", { "Content-Length: 9223372036854775808" },
            200, BodyFraming::UNTIL_CLOSE, false, false, 0 },
        { "the longest length", "HTTP/1.1 200 OK", { "Content-Length: 9223372036854775807" }, 200,
            BodyFraming::LENGTH, true, false, 9223372036854775807ull },
        { "304 has no body", "HTTP/1.1 304 Not Modified", { "Content-Length: 99" }, 304,
            BodyFraming::NONE, true, false, 99 },
        { "204 has no body", "HTTP/1.1 204 No Content", {}, 204, BodyFraming::NONE, true, false,
            0 },
        { "100 has no body", "HTTP/1.1 100 Continue", {}, 100, BodyFraming::NONE, true, false, 0 },
        { "404 with a length", "HTTP/1.1 404 Not Found", { "Content-Length: 10" }, 404,
            BodyFraming::LENGTH, true, false, 10 },
        { "gzip", "HTTP/1.1 200 OK", { "Content-Length: 3", "Content-Encoding: gzip" }, 200,
            BodyFraming::LENGTH, true, true, 3 },
        { "x-gzip in capitals", "HTTP/1.1 200 OK",
            { "Content-Length: 3", "Content-Encoding: X-GZIP" }, 200, BodyFraming::LENGTH, true,
            true, 3 },
        { "gzip under another coding is stored as it came", "HTTP/1.1 200 OK",
            { "Content-Length: 3", "Content-Encoding: gzip, br" }, 200, BodyFraming::LENGTH, true,
            false, 3 },
        { "a later minor version", "HTTP/1.2 200 OK", { "Content-Length: 1" }, 200,
            BodyFraming::LENGTH, true, false, 1 },
        { "a name that only begins alike", "HTTP/1.1 200 OK",
            { "Content-Length: 2", "Connectionx: close", "Content-Lengthy: 9" }, 200,
            BodyFraming::LENGTH, true, false, 2 },
    };
    for (const FramingCase& row : cases) {
        SCOPED_TRACE(row.name);
        ReplyFraming framing;
        framing.status_line(row.status);
        for (const std::string& line : row.headers)
            framing.header_line(line);
        EXPECT_EQ(framing.body(row.code), row.body);
        EXPECT_EQ(framing.persistent(row.code), row.persistent);
        EXPECT_EQ(framing.gzip(), row.gzip);
        if (row.body == BodyFraming::LENGTH) {
            EXPECT_EQ(framing.length(), row.length);
        }
    }
}

} // namespace
} // namespace tamrix
