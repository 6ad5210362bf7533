#include <cstddef>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "http/gzip_body.h"
#include "support/command_output.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

// What the gzip command writes for data; file name and time are left out of
// the header unless options say otherwise.
std::string gzip(std::string_view data, const std::string& options = "-n")
{
    const test::TempDir dir;
    const std::string path = dir.write("body", data);
    const test::CommandResult result = test::run_command("gzip -c " + options + " '" + path + "'");
    EXPECT_EQ(result.exitCode, 0) << "gzip " << options;
    return result.output;
}

struct Decoded {
    std::string body;
    bool complete = false; // what finish() said
    GzipError error = GzipError::NONE;

    bool operator==(const Decoded&) const = default;
};

void PrintTo(const Decoded& decoded, std::ostream* out)
{
    *out << "body of " << decoded.body.size() << " bytes" << (decoded.complete ? ", complete" : "")
         << ", error " << static_cast<int>(decoded.error);
}

// Feeds the pieces in turn, then ends the input.
Decoded decode(const std::vector<std::string_view>& pieces)
{
    GzipDecoder decoder;
    Decoded decoded;
    for (const std::string_view piece : pieces) {
        decoder.feed(piece, [&decoded](std::string_view data) {
            EXPECT_FALSE(data.empty());
            EXPECT_LE(data.size(), GZIP_OUTPUT_BUFFER_SIZE);
            decoded.body.append(data);
            return true;
        });
    }
    decoded.complete = decoder.finish();
    decoded.error = decoder.error();
    return decoded;
}

std::vector<std::string_view> one_byte_each(std::string_view stream)
{
    std::vector<std::string_view> bytes;
    for (std::size_t at = 0; at < stream.size(); ++at)
        bytes.push_back(stream.substr(at, 1));
    return bytes;
}

// The stream whole and one byte at a time give expected; so does every split
// in two when the stream is short enough for that to be quick.
void expect_decoded(std::string_view stream, const Decoded& expected)
{
    EXPECT_EQ(decode({ stream }), expected) << "whole";
    EXPECT_EQ(decode(one_byte_each(stream)), expected) << "one byte at a time";
    if (stream.size() > 4096)
        return;
    for (std::size_t at = 1; at < stream.size(); ++at)
        ASSERT_EQ(decode({ stream.substr(0, at), stream.substr(at) }), expected)
            << "split before byte " << at;
}

std::string text_body()
{
    std::string text;
    for (int line = 1; line <= 3000; ++line)
        text += "line " + std::to_string(line) + " of a text that compresses well\n";
    return text;
}

std::string repeated(std::string_view pattern, std::size_t size)
{
    std::string data;
    while (data.size() < size)
        data += pattern;
    return data;
}

constexpr std::size_t MEBIBYTE = std::size_t { 1024 } * 1024;

std::string every_byte_value()
{
    std::string data(MEBIBYTE, '\0');
    for (std::size_t at = 0; at < data.size(); ++at)
        data[at] = static_cast<char>(at & 0xff);
    return data;
}

// Hardly compressible: gzip writes more than it reads.
std::string random_bytes()
{
    std::mt19937 generator(20240611); // the same bytes on every run
    std::string data(MEBIBYTE, '\0');
    for (char& byte : data)
        byte = static_cast<char>(generator() & 0xff);
    return data;
}

TEST(GzipDecoder, DecodesWhatGzipWrote)
{
    struct Body {
        std::string name;
        std::string data;
        std::string options = "-n";
    };

    const std::vector<Body> bodies {
        { "empty", "" },
        { "small text", "hello, world\n" },
        { "small text with name and time in the header", "hello, world\n", "" },
        { "small binary", std::string("\0\x01\xff\x80\r\n\x1f\x8b", 8), "-9" },
        { "text", text_body() },
        // About 360 to 1: a few input bytes fill an output buffer, and every
        // split below falls somewhere in a run of matches.
        { "a short pattern repeated", repeated("<td>tamrix</td>", 64 * std::size_t { 1024 }),
            "-9" },
        { "every byte value", every_byte_value(), "-1" },
        { "random bytes", random_bytes() },
    };
    for (const Body& body : bodies) {
        SCOPED_TRACE(body.name);
        expect_decoded(gzip(body.data, body.options), { body.data, true, GzipError::NONE });
    }
}

// A body of no bytes at all is an empty document, not a cut stream.
TEST(GzipDecoder, NoBytesIsAnEmptyBody)
{
    GzipDecoder decoder;
    decoder.feed("", [](std::string_view) { return true; });
    EXPECT_FALSE(decoder.done());
    EXPECT_TRUE(decoder.finish());
    EXPECT_FALSE(decoder.failed());
}

TEST(GzipDecoder, MembersFollowEachOther)
{
    const std::string first = gzip("first member\n");
    const std::string second = gzip("second member\n", "-n -9");
    const std::string stream = first + second;
    expect_decoded(stream, { "first member\nsecond member\n", true, GzipError::NONE });

    // done() tells whether the bytes so far end with a whole member.
    GzipDecoder decoder;
    const auto sink = [](std::string_view) {
        return true;
    };
    decoder.feed(first, sink);
    EXPECT_TRUE(decoder.done());
    decoder.feed(std::string_view(second).substr(0, 5), sink);
    EXPECT_FALSE(decoder.done());
    decoder.feed(std::string_view(second).substr(5), sink);
    EXPECT_TRUE(decoder.done());
    EXPECT_TRUE(decoder.finish());
}

// However a cut stream is fed, it is no failure until the input ends; then
// finish() must say so.
TEST(GzipDecoder, TruncatedStreamIsReportedByFinish)
{
    const std::string stream = gzip(text_body().substr(0, 2000));
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE("cut before byte " + std::to_string(cut));
        GzipDecoder decoder;
        decoder.feed(
            std::string_view(stream).substr(0, cut), [](std::string_view) { return true; });
        ASSERT_FALSE(decoder.done());
        ASSERT_FALSE(decoder.failed());
        ASSERT_FALSE(decoder.finish());
        ASSERT_EQ(decoder.error(), GzipError::TRUNCATED);
    }
    // A member that has only begun behind a complete one is cut as well.
    EXPECT_EQ(decode({ stream + "\x1f\x8b" }).error, GzipError::TRUNCATED);
}

TEST(GzipDecoder, DamagedStreamsFail)
{
    // A header of 10 bytes (-n), then the deflate data, then CRC-32 and length.
    const std::string good = gzip(text_body());

    struct Case {
        std::string name;
        std::function<void(std::string&)> damage;
        GzipError error;
    };

    const std::vector<Case> cases {
        { "not gzip", [](std::string& s) { s[0] = '\x1e'; }, GzipError::BAD_HEADER },
        { "not deflate", [](std::string& s) { s[2] = 7; }, GzipError::BAD_HEADER },
        { "reserved flag", [](std::string& s) { s[3] = '\x20'; }, GzipError::BAD_HEADER },
        { "invalid block type", [](std::string& s) { s[10] = static_cast<char>(s[10] | 0x06); },
            GzipError::CORRUPT_DATA },
        { "wrong CRC-32",
            [](std::string& s) { s[s.size() - 8] = static_cast<char>(s[s.size() - 8] ^ 1); },
            GzipError::BAD_CHECKSUM },
        { "wrong length",
            [](std::string& s) { s[s.size() - 1] = static_cast<char>(s[s.size() - 1] ^ 1); },
            GzipError::BAD_CHECKSUM },
        { "garbage behind the stream", [](std::string& s) { s += "<html>"; },
            GzipError::BAD_HEADER },
        { "zeros behind the stream", [](std::string& s) { s.append(16, '\0'); },
            GzipError::BAD_HEADER },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stream = good;
        c.damage(stream);
        for (const Decoded& decoded : { decode({ stream }), decode(one_byte_each(stream)) }) {
            EXPECT_FALSE(decoded.complete);
            EXPECT_EQ(decoded.error, c.error);
        }
    }
}

// Broken data in the middle fails, after the part before it was handed out.
// Where a broken bit pattern still decodes, the checksum catches it.
TEST(GzipDecoder, CorruptionInTheMiddleFails)
{
    const std::string body = text_body();
    const std::string good = gzip(body);
    for (const std::size_t at : { good.size() / 3, good.size() / 2, good.size() * 2 / 3 }) {
        SCOPED_TRACE("damage at byte " + std::to_string(at));
        std::string stream = good;
        stream.replace(at, 8, 8, '\xff');
        const Decoded decoded = decode({ stream });
        EXPECT_FALSE(decoded.complete);
        EXPECT_TRUE(
            decoded.error == GzipError::CORRUPT_DATA || decoded.error == GzipError::BAD_CHECKSUM)
            << static_cast<int>(decoded.error);
        EXPECT_GT(decoded.body.size(), 0u);
        EXPECT_NE(decoded.body, body);
    }
}

// A sink that refuses stops the decoder at once, however much a few input
// bytes would still inflate to: 64 MiB of zeros, cut off at 1 MiB.
TEST(GzipDecoder, SinkRefusalStopsInflating)
{
    const test::CommandResult bomb
        = test::run_command("head -c " + std::to_string(64 * MEBIBYTE) + " /dev/zero | gzip -c -n");
    ASSERT_EQ(bomb.exitCode, 0);
    ASSERT_LT(bomb.output.size(), MEBIBYTE / 4);

    GzipDecoder decoder;
    std::size_t received = 0;
    int calls = 0;
    const auto sink = [&](std::string_view piece) {
        ++calls;
        EXPECT_LE(piece.size(), GZIP_OUTPUT_BUFFER_SIZE);
        received += piece.size();
        return received < MEBIBYTE;
    };
    decoder.feed(bomb.output, sink);
    EXPECT_TRUE(decoder.failed());
    EXPECT_EQ(decoder.error(), GzipError::SINK_REFUSED);
    EXPECT_GE(received, MEBIBYTE);
    EXPECT_LT(received, MEBIBYTE + GZIP_OUTPUT_BUFFER_SIZE);

    const int callsBefore = calls;
    decoder.feed(bomb.output, sink);
    EXPECT_EQ(calls, callsBefore);
    EXPECT_FALSE(decoder.finish());
    EXPECT_EQ(decoder.error(), GzipError::SINK_REFUSED);
}

TEST(GzipDecoder, SinkRefusingTheFirstPiece)
{
    const std::string stream = gzip("hello, world\n") + gzip("more\n");
    GzipDecoder decoder;
    int calls = 0;
    decoder.feed(stream, [&calls](std::string_view) {
        ++calls;
        return false;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(decoder.error(), GzipError::SINK_REFUSED);
    EXPECT_FALSE(decoder.done());
}

} // namespace
} // namespace tamrix
