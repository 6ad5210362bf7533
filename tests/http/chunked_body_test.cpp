#include <cstddef>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "http/chunked_body.h"

namespace tamrix {
namespace {

struct Outcome {
    std::string body;
    bool done = false;
    ChunkedError error = ChunkedError::NONE;
    std::size_t consumed = 0;

    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out)
{
    *out << "body of " << outcome.body.size() << " bytes \"" << outcome.body.substr(0, 40)
         << (outcome.body.size() > 40 ? "...\"" : "\"") << (outcome.done ? ", done" : "")
         << ", error " << static_cast<int>(outcome.error) << ", consumed " << outcome.consumed;
}

// Feeds every piece in turn, as bytes come off a connection; pieces after
// the end must be left alone.
Outcome decode(const std::vector<std::string_view>& pieces)
{
    ChunkedDecoder decoder;
    Outcome outcome;
    for (const std::string_view piece : pieces) {
        outcome.consumed += decoder.feed(piece, [&outcome](std::string_view data) {
            EXPECT_FALSE(data.empty());
            outcome.body.append(data);
            return true;
        });
    }
    outcome.done = decoder.done();
    outcome.error = decoder.error();
    EXPECT_EQ(decoder.failed(), outcome.error != ChunkedError::NONE);
    return outcome;
}

// How a case ends: done, still open (more input wanted) or failed.
struct Ending {
    bool done = false;
    ChunkedError error = ChunkedError::NONE;
};

constexpr Ending DONE { true, ChunkedError::NONE };
constexpr Ending OPEN { false, ChunkedError::NONE };

constexpr Ending fails(ChunkedError error)
{
    return { false, error };
}

constexpr std::size_t ALL = std::string_view::npos;

struct Case {
    std::string input;
    std::string body;
    Ending ending;
    std::size_t consumed = ALL; // ALL: the whole input
};

// The input whole, split in two at every position, and one byte at a time
// all give the case's body, ending and consumed count.
void check_cases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 60));
        const std::string_view input = c.input;
        const Outcome expected { c.body, c.ending.done, c.ending.error,
            c.consumed == ALL ? input.size() : c.consumed };
        EXPECT_EQ(decode({ input }), expected) << "whole";
        for (std::size_t at = 1; at < input.size(); ++at)
            ASSERT_EQ(decode({ input.substr(0, at), input.substr(at) }), expected)
                << "split before byte " << at;
        std::vector<std::string_view> bytes;
        for (std::size_t at = 0; at < input.size(); ++at)
            bytes.push_back(input.substr(at, 1));
        EXPECT_EQ(decode(bytes), expected) << "one byte at a time";
    }
}

TEST(ChunkedDecoder, ChunkSizes)
{
    const std::string fifteen(15, 'x');
    const std::string big(0x1ff, 'y');
    check_cases({
        { "5\r\nhello\r\n0\r\n\r\n", "hello", DONE },
        { "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", DONE },
        { "f\r\n" + fifteen + "\r\nF\r\n" + fifteen + "\r\n0\r\n\r\n", fifteen + fifteen, DONE },
        { "1fF\r\n" + big + "\r\n1Ff\r\n" + big + "\r\n0\r\n\r\n", big + big, DONE },
        { "0005\r\nhello\r\n000\r\n\r\n", "hello", DONE },
        { "0\r\n\r\n", "", DONE },
        // 16 significant digits fill 64 bits: valid, the data just never ends here.
        { "ffffffffffffffff\r\nabc", "abc", OPEN },
        { "0000FFFFFFFFFFFFFFFF\r\n", "", OPEN },
        { "10000000000000000\r\n", "", fails(ChunkedError::SIZE_TOO_LARGE), 17 },
        { "0000ffffffffffffffff0\r\n", "", fails(ChunkedError::SIZE_TOO_LARGE), 21 },
    });
}

TEST(ChunkedDecoder, ExtensionsAreSkipped)
{
    check_cases({
        { "5;name=value\r\nhello\r\n0\r\n\r\n", "hello", DONE },
        { "5;a;b=c;d\r\nhello\r\n0;last\r\n\r\n", "hello", DONE },
        { "5;q=\"x;y\"\r\nhello\r\n0\r\n\r\n", "hello", DONE },
        { "5;q=\"a\\\"b;c\\\\\";r=\"\"\r\nhello\r\n0\r\n\r\n", "hello", DONE },
        { "5;q=\"caf\xc3\xa9\t!\"\r\nhello\r\n0\r\n\r\n", "hello", DONE },
        { "5 ;a = b ; c\t;\td\r\nhello\r\n0\r\n\r\n", "hello", DONE },
        { "5 \r\nhello\r\n0\t\r\n\r\n", "hello", DONE },
    });
}

TEST(ChunkedDecoder, LineEnds)
{
    check_cases({
        { "5\nhello\r\n0\n\n", "hello", DONE },
        { "5\r\nhello\r\n0\r\n\n", "hello", DONE },
        { "5\rX", "", fails(ChunkedError::MALFORMED_SIZE_LINE), 3 },
        // After the data nothing but CR LF: not a bare LF, not a bare CR, and
        // not a byte early or late.
        { "5\nhello\n0\n\n", "hello", fails(ChunkedError::MISSING_DATA_END), 8 },
        { "5\r\nhelloX\r\n0\r\n\r\n", "hello", fails(ChunkedError::MISSING_DATA_END), 9 },
        { "5\r\nhello0\r\n\r\n", "hello", fails(ChunkedError::MISSING_DATA_END), 9 },
        { "5\r\nhello\rX", "hello", fails(ChunkedError::MISSING_DATA_END), 10 },
        { "7\r\nhello\r\n0\r\n\r\n", "hello\r\n", fails(ChunkedError::MISSING_DATA_END), 11 },
        { "6\r\nhello\r\n0\r\n\r\n", "hello\r", fails(ChunkedError::MISSING_DATA_END), 10 },
    });
}

TEST(ChunkedDecoder, MalformedSizeLines)
{
    const auto malformed = fails(ChunkedError::MALFORMED_SIZE_LINE);
    check_cases({
        { "5x\r\n", "", malformed, 2 },
        { "x\r\n", "", malformed, 1 },
        { "\r\n", "", malformed, 1 },
        { " 5\r\n", "", malformed, 1 },
        { "5 5\r\n", "", malformed, 3 },
        { "0x5\r\n", "", malformed, 2 },
        { "-5\r\n", "", malformed, 1 },
        { "+5\r\n", "", malformed, 1 },
        { "5;\r\n", "", malformed, 3 },
        { "5;=v\r\n", "", malformed, 3 },
        { "5;a=\r\n", "", malformed, 5 },
        { "5;a\"b\"\r\n", "", malformed, 4 },
        { "5;a=b c\r\n", "", malformed, 7 },
        { "5;a=\x01\r\n", "", malformed, 5 },
        { "5;a=\"b\r\nhello\r\n", "", malformed, 7 }, // a quoted string cannot hold the line end
        { "5;a=\"\x7f\"\r\n", "", malformed, 6 },
        { "5;a=\"\\\x01\"\r\n", "", malformed, 7 },
        { "5;a=b\rX", "", malformed, 7 },
        { "5\r\nhello\r\nZ\r\n", "hello", malformed, 11 },
        { std::string("5\0\r\n", 4), "", malformed, 2 },
    });
}

TEST(ChunkedDecoder, SizeLineLimit)
{
    // The line end is not counted.
    const std::string longest = "5;" + std::string(MAX_CHUNK_LINE - 2, 'a');
    const std::string zeros(MAX_CHUNK_LINE - 1, '0');
    check_cases({
        { longest + "\r\nhello\r\n0\r\n\r\n", "hello", DONE },
        { longest + "a\r\nhello\r\n0\r\n\r\n", "", fails(ChunkedError::LINE_TOO_LONG),
            MAX_CHUNK_LINE + 1 },
        { zeros + "5\r\nhello\r\n" + zeros + "0\r\n\r\n", "hello", DONE },
        { zeros + "05\r\nhello\r\n0\r\n\r\n", "", fails(ChunkedError::LINE_TOO_LONG),
            MAX_CHUNK_LINE + 1 },
        // The limit holds for every size line, not just the first.
        { "5\r\nhello\r\n" + longest + "a\r\n", "hello", fails(ChunkedError::LINE_TOO_LONG),
            10 + MAX_CHUNK_LINE + 1 },
    });
}

TEST(ChunkedDecoder, TrailerSection)
{
    // Lines of 1000 bytes, line ends included, then one that reaches the limit exactly.
    const auto line = [](std::size_t length) {
        return "X-Pad: " + std::string(length - 9, 'p') + "\r\n";
    };
    std::string full;
    while (full.size() + 1000 < MAX_TRAILER_BYTES)
        full += line(1000);
    const std::string exact = full + line(MAX_TRAILER_BYTES - full.size());
    const std::string over = full + line(MAX_TRAILER_BYTES - full.size() + 1);
    check_cases({
        { "0\r\nExpires: never\r\nX-Check: 1\r\n\r\n", "", DONE },
        { "5\r\nhello\r\n0;x=y\r\nA: b\nC: d\r\n\n", "hello", DONE },
        { "0\r\nA: b\rX\r\n\r\n", "", fails(ChunkedError::MALFORMED_TRAILER), 9 },
        { "0\r\n\rX", "", fails(ChunkedError::MALFORMED_TRAILER), 5 },
        { "0\r\nA: b\r\n", "", OPEN },
        { "0\r\n" + exact + "\r\n", "", DONE },
        { "0\r\n" + over + "\r\n", "", fails(ChunkedError::TRAILER_TOO_LARGE),
            3 + MAX_TRAILER_BYTES + 1 },
        { "0\r\n" + std::string(MAX_TRAILER_BYTES + 1, 'a'), "",
            fails(ChunkedError::TRAILER_TOO_LARGE), 3 + MAX_TRAILER_BYTES + 1 },
    });
}

TEST(ChunkedDecoder, StopsAtTheEndOfTheBody)
{
    check_cases({
        { "5\r\nhello\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n", "hello", DONE, 15 },
        { "0\r\n\r\n0\r\n\r\n", "", DONE, 5 },
        { "0\nA: b\n\n\n", "", DONE, 8 },
        { "5\r\nhel", "hel", OPEN },
        { "5\r\nhello", "hello", OPEN },
        { "5\r\nhello\r\n0\r\n", "hello", OPEN },
        { "", "", OPEN },
    });
}

// Data comes out as long runs as the pieces allow, not byte by byte.
TEST(ChunkedDecoder, HandsOutDataInRuns)
{
    const std::string data(100000, 'd');
    const std::string input = "186a0\r\n" + data + "\r\n0\r\n\r\n";
    ChunkedDecoder decoder;
    std::vector<std::size_t> pieces;
    const auto sink = [&pieces](std::string_view piece) {
        pieces.push_back(piece.size());
        return true;
    };
    const std::string_view view = input;
    EXPECT_EQ(decoder.feed(view.substr(0, 50007), sink), 50007u);
    EXPECT_EQ(decoder.feed(view.substr(50007), sink), input.size() - 50007);
    EXPECT_TRUE(decoder.done());
    EXPECT_EQ(pieces, (std::vector<std::size_t> { 50000, 50000 }));
}

TEST(ChunkedDecoder, SinkRefusalStopsTheDecoder)
{
    const std::string_view input = "5\r\nhello\r\n5\r\nworld\r\n0\r\n\r\n";
    ChunkedDecoder decoder;
    std::vector<std::string> pieces;
    const auto sink = [&pieces](std::string_view piece) {
        pieces.emplace_back(piece);
        return pieces.size() < 2;
    };
    EXPECT_EQ(decoder.feed(input, sink), 18u); // through the refused piece
    EXPECT_TRUE(decoder.failed());
    EXPECT_EQ(decoder.error(), ChunkedError::SINK_REFUSED);
    EXPECT_EQ(decoder.feed(input.substr(18), sink), 0u);
    EXPECT_EQ(pieces, (std::vector<std::string> { "hello", "world" }));
}

} // namespace
} // namespace tamrix
