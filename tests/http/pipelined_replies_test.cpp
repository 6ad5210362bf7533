// Replies to requests that went out one behind the other on one kept
// connection, arriving as one stream: each read takes only its own reply,
// and what came behind it goes on with the connection to the next read.
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "base/connection_pool.h"
#include "fetch_fixture.h"
#include "http/response_reader.h"
#include "http/stored_file.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;

struct Reply {
    int status;
    std::optional<std::string> stored; // the body kept; nullopt: none
    bool keep; // the connection may carry more
};

struct Case {
    const char* name;
    std::string stream;
    std::vector<Reply> replies;
};

std::string length_reply(const std::string& body, const std::string& extra = {})
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra
        + "\r\n" + body;
}

std::string chunked_reply(const std::string& chunks)
{
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks;
}

const std::string BIG(6000, 'b'); // a reply that ends in the middle of a full buffer

// One reply's read on a connection that carries more, with a copy to store.
struct Reading {
    explicit Reading(UniqueFd socket)
        : data((dir.path() / "data").string())
        , fetch(settings)
    {
        std::filesystem::create_directories(dir.path() / "data" / "h");
        settings.dataPath.set(data);
        fetch.context.pool = std::make_shared<ConnectionPool>(1);
        fetch.context.url = "http://h/r";
        fetch.context.connection.attach(std::move(socket));
    }

    // Reads one reply into h/<name>; its result.
    int read(const std::string& name, ResponseInfo& info)
    {
        info.localPath = data + "/h/" + name;
        info.treeStart = tree_start(std::string_view(data), info.localPath);
        ReceivedBody body;
        const int result = receive_response(fetch.context, info, body);
        if (result == RESPONSE_READ) {
            EXPECT_EQ(keep_received_body(fetch.context, info, body), RESPONSE_READ);
        }
        return result;
    }

    test::TempDir dir;
    const std::string data;
    Settings settings;
    test::RecordingFetch fetch;
};

// Reads the case's replies on one connection whose peer sends the stream in
// pieces of pieceSize bytes (0: at once).
void read_stream(const Case& c, std::size_t pieceSize)
{
    int fds[2] = { -1, -1 };
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd far(fds[1]);
    Reading reading { UniqueFd(fds[0]) };
    // The peer closes when all is sent, so that a read that waits for more
    // than its reply ends.
    std::thread writer([&] {
        const std::size_t step = pieceSize == 0 ? c.stream.size() : pieceSize;
        for (std::size_t at = 0; at < c.stream.size(); at += step) {
            const std::string piece = c.stream.substr(at, step);
            EXPECT_EQ(send(far.get(), piece.data(), piece.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(piece.size()));
            if (pieceSize != 0)
                std::this_thread::sleep_for(50us);
        }
        far.reset();
    });
    for (std::size_t i = 0; i < c.replies.size(); ++i) {
        SCOPED_TRACE("reply " + std::to_string(i));
        const Reply& want = c.replies[i];
        reading.fetch.context.repliesBehind = i + 1 < c.replies.size();
        ResponseInfo info;
        const std::string name = "r" + std::to_string(i);
        EXPECT_EQ(reading.read(name, info), RESPONSE_READ) << reading.fetch.lines;
        EXPECT_EQ(info.statusCode, want.status);
        EXPECT_EQ(info.keepConnection, want.keep);
        EXPECT_EQ(info.pipelining, want.keep);
        const std::filesystem::path stored = reading.dir.path() / "data" / "h" / name;
        if (want.stored) {
            EXPECT_EQ(test::read_file(stored), *want.stored);
        } else {
            EXPECT_FALSE(std::filesystem::exists(stored));
        }
    }
    EXPECT_EQ(reading.fetch.context.carried, "");
    writer.join();
}

TEST(PipelinedReplies, EachReadTakesItsOwnReplyWhereverTheStreamBreaks)
{
    const Case cases[] = {
        { "two with lengths", length_reply("abc") + length_reply("de"),
            { { 200, "abc", true }, { 200, "de", true } } },
        { "a long body, the next reply in the same buffer", length_reply(BIG) + length_reply("xyz"),
            { { 200, BIG, true }, { 200, "xyz", true } } },
        { "chunked with an extension and a trailer, then a length",
            chunked_reply("3;x=y\r\nabc\r\n0\r\nTrailer: t\r\n\r\n") + length_reply("next"),
            { { 200, "abc", true }, { 200, "next", true } } },
        { "a short 404 dropped, then chunked",
            "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nnope!"
                + chunked_reply("2\r\nok\r\n0\r\n\r\n"),
            { { 404, std::nullopt, true }, { 200, "ok", true } } },
        { "a chunked 404 dropped, then a length",
            "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ngone\r\n0\r\n\r\n"
                + length_reply("here"),
            { { 404, std::nullopt, true }, { 200, "here", true } } },
        { "an interim reply, a 304 without body, then a length",
            "HTTP/1.1 100 Continue\r\n\r\n" + length_reply("x")
                + "HTTP/1.1 304 Not Modified\r\n\r\n" + length_reply("y"),
            { { 200, "x", true }, { 304, std::nullopt, true }, { 200, "y", true } } },
        { "the last reply ends the connection",
            length_reply("a") + length_reply("b", "Connection: close\r\n"),
            { { 200, "a", true }, { 200, "b", false } } },
    };
    for (const Case& c : cases) {
        for (const std::size_t pieceSize : { 0u, 1u, 7u }) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(pieceSize));
            read_stream(c, pieceSize);
        }
    }
}

// Without requests behind it, bytes after a reply are nobody's: the
// connection is not kept.
TEST(PipelinedReplies, BytesNobodyAskedForEndTheConnection)
{
    const std::string streams[] = {
        length_reply("abc") + length_reply("de"),
        chunked_reply("3\r\nabc\r\n0\r\n\r\n") + "junk",
    };
    for (const std::string& stream : streams) {
        SCOPED_TRACE(stream);
        int fds[2] = { -1, -1 };
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        const UniqueFd far(fds[1]);
        Reading reading { UniqueFd(fds[0]) };
        ASSERT_EQ(
            send(far.get(), stream.data(), stream.size(), 0), static_cast<ssize_t>(stream.size()));
        ResponseInfo info;
        EXPECT_EQ(reading.read("r", info), RESPONSE_READ) << reading.fetch.lines;
        EXPECT_FALSE(info.keepConnection);
        EXPECT_EQ(reading.fetch.context.carried, "");
        EXPECT_EQ(test::read_file(reading.dir.path() / "data" / "h" / "r"), "abc");
    }
}

} // namespace
} // namespace tamrix
