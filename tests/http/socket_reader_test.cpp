#include <atomic>
#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "base/connection_slot.h"
#include "http/socket_reader.h"

namespace tamrix {
namespace {

using namespace std::string_literals;

// A connected pair: the test writes bytes into far and closes it; the reader
// works on near.
struct Pair {
    UniqueFd near;
    UniqueFd far;
};

Pair pair_with(const std::string& bytes, bool closeAfter = true)
{
    int fds[2] = { -1, -1 };
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Pair pair { UniqueFd(fds[0]), UniqueFd(fds[1]) };
    EXPECT_EQ(
        send(pair.far.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    if (closeAfter)
        pair.far.reset();
    return pair;
}

std::vector<std::string> read_lines(SocketReader& reader, int size)
{
    std::vector<std::string> lines;
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 1));
    while (const char* line = reader_read_line(reader, buffer.data(), size))
        lines.emplace_back(line);
    return lines;
}

TEST(SocketReader, LineRules)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    };

    const Case cases[] = {
        { "CR LF", "one\r\ntwo\r\n\r\nbody", { "one", "two", "", "body" } },
        { "LF alone", "one\ntwo\n\nbody", { "one", "two", "", "body" } },
        { "no final line end", "one\r\ntwo", { "one", "two" } },
        { "CR swallows the next byte", "ab\rXcd\n", { "ab", "cd" } },
        { "CR at the very end", "ab\r", { "ab" } },
        { "NUL ends a line", "ab\0cd\n"s, { "ab", "cd" } },
        { "empty stream", "", {} },
        { "only a line end", "\n", { "" } },
        { "high bytes", "\xff\xfe\n", { "\xff\xfe" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair = pair_with(c.bytes);
        auto reader = reader_create(pair.near.get());
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(read_lines(*reader, 4096), c.lines);
        EXPECT_EQ(reader_at_end(*reader), 1);
        EXPECT_EQ(reader_failed(*reader), 0);
    }
}

TEST(SocketReader, LongLinesComeInPieces)
{
    Pair pair = pair_with(std::string(5000, 'x') + "\nnext\n");
    auto reader = reader_create(pair.near.get());
    const auto lines = read_lines(*reader, 4096);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 4095u);
    EXPECT_EQ(lines[1].size(), 905u);
    EXPECT_EQ(lines[2], "next");
}

TEST(SocketReader, TinyLineBuffersReadNothing)
{
    Pair pair = pair_with("abc\n");
    auto reader = reader_create(pair.near.get());
    char buffer[1] = { 'z' };
    EXPECT_EQ(reader_read_line(*reader, buffer, 1), buffer);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(reader_read_line(*reader, buffer, 0), buffer);
    EXPECT_EQ(reader_get_byte(*reader), 'a');
}

TEST(SocketReader, BytesAndBlocksAfterThePeerCloses)
{
    Pair pair = pair_with("hello\nrest");
    auto reader = reader_create(pair.near.get());
    char line[64];
    ASSERT_NE(reader_read_line(*reader, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "hello");
    // A block hands over what is buffered, without receiving again.
    char block[64];
    EXPECT_EQ(reader_read_block(*reader, block, 2), 2);
    EXPECT_EQ(std::string(block, 2), "re");
    EXPECT_EQ(reader_read_block(*reader, block, sizeof block), 2);
    EXPECT_EQ(std::string(block, 2), "st");
    EXPECT_EQ(reader_at_end(*reader), 0);
    EXPECT_EQ(reader_read_block(*reader, block, sizeof block), -1);
    EXPECT_EQ(reader_at_end(*reader), 1);
    EXPECT_EQ(reader_failed(*reader), 0);
    EXPECT_EQ(reader_get_byte(*reader), -1);
    EXPECT_EQ(reader_read_line(*reader, line, sizeof line), nullptr);
}

TEST(SocketReader, OneReceivePerRefill)
{
    // Bytes sent in two writes: a block read returns at most what one
    // receive brought, and never more than the buffer holds.
    Pair pair = pair_with("", false);
    auto reader = reader_create(pair.near.get());
    const std::string big(SOCKET_BUFFER_SIZE + 100, 'b');
    std::thread writer([&] {
        send(pair.far.get(), big.data(), big.size(), 0);
        pair.far.reset();
    });
    std::vector<char> block(SOCKET_BUFFER_SIZE * 2);
    std::size_t total = 0;
    int got = 0;
    while ((got = reader_read_block(*reader, block.data(), static_cast<int>(block.size()))) > 0) {
        EXPECT_LE(static_cast<std::size_t>(got), SOCKET_BUFFER_SIZE);
        total += static_cast<std::size_t>(got);
    }
    writer.join();
    EXPECT_EQ(total, big.size());
}

TEST(SocketReader, FailedReceiveIsNotTheEnd)
{
    auto reader = reader_create(-1);
    char line[16];
    EXPECT_EQ(reader_read_line(*reader, line, sizeof line), nullptr);
    EXPECT_EQ(reader_failed(*reader), 1);
    EXPECT_EQ(reader_at_end(*reader), 1);
    EXPECT_EQ(reader_get_byte(*reader), -1);
}

TEST(SocketReader, AbortedConnectionCountsAsFailed)
{
    ConnectionSlot slot;
    Pair pair = pair_with("partial", false);
    slot.attach(std::move(pair.near));
    auto reader = reader_create(slot.get(), &slot);
    char block[64];
    EXPECT_EQ(reader_read_block(*reader, block, sizeof block), 7);
    std::thread stopper([&] { slot.abort(); });
    stopper.join();
    EXPECT_EQ(reader_read_block(*reader, block, sizeof block), -1);
    EXPECT_EQ(reader_failed(*reader), 1);
    EXPECT_EQ(reader->errorNumber, ECONNABORTED);
    slot.close();
}

// A peer that trickles bytes without ever ending the line must not keep the
// reader waiting past its deadline, however short the gaps.
TEST(SocketReader, DeadlineEndsATrickledLine)
{
    using Clock = std::chrono::steady_clock;
    Pair pair = pair_with("GE", false);
    std::atomic<bool> stop { false };
    std::thread trickle([&] {
        while (!stop) {
            send(pair.far.get(), "T", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    auto reader = reader_create(pair.near.get());
    const auto started = Clock::now();
    reader->deadline = started + std::chrono::milliseconds(300);
    char line[8192];
    EXPECT_EQ(reader_read_line(*reader, line, static_cast<int>(sizeof line)), nullptr);
    const auto waited = Clock::now() - started;
    stop = true;
    trickle.join();
    EXPECT_TRUE(reader_failed(*reader));
    EXPECT_EQ(reader->errorNumber, ETIMEDOUT);
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(SocketReader, LineBeforeTheDeadlineIsRead)
{
    Pair pair = pair_with("GET / HTTP/1.0\r\n", false);
    auto reader = reader_create(pair.near.get());
    reader->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char line[8192];
    ASSERT_NE(reader_read_line(*reader, line, static_cast<int>(sizeof line)), nullptr);
    EXPECT_STREQ(line, "GET / HTTP/1.0");
    EXPECT_FALSE(reader_failed(*reader));
}

} // namespace
} // namespace tamrix
