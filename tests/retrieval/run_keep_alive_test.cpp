// Whole runs with kept connections against a scripted HTTP/1.1 server: how
// each reply's body is framed and whether its connection carries the next
// URL, bodies that break their framing, kept connections the server closed,
// Stop and Skip inside a chunked body, an upstream proxy, and requests sent
// behind replies still coming (pipelining).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <zlib.h>

#include "http/metadata.h"
#include "retrieval/run.h"
#include "support/keep_alive_server.h"
#include "support/loopback_port.h"
#include "support/recording_window.h"
#include "support/run_observer.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using test::KeptReply;
using test::KeptRequest;
using test::leftovers;
using test::Notification;

struct EntrySeen {
    std::string url;
    std::int32_t state;
};

struct Outcome {
    std::vector<EntrySeen> entries;
    // The item texts of each entry, in the order the entries were taken.
    std::vector<std::vector<std::string>> texts;
    std::string log; // stamps removed; every line, the first too, follows a '\n'
};

// Settings for runs with kept connections: links without images, depth 2,
// one fetch at a time, no retries.
struct Harness {
    Settings settings;
    test::TempDir dir;

    Harness()
    {
        settings.flags = OPT_LINKS | OPT_MODIFIED_ONLY | OPT_MAX_DEPTH;
        settings.maxDepth = 2;
        settings.keepAlive = true;
        settings.maxRetries = 0;
        settings.connections = 1;
        settings.logMask = 15;
        settings.dataPath.set(data().string());
        settings.logPath.set(dir.file("run.log"));
    }

    std::filesystem::path data() const { return dir.path() / "data"; }

    // Where the copies of http://127.0.0.1:<any port>/ go.
    std::filesystem::path host() const { return data() / "127.0.0.1"; }

    void store(const std::string& name, const std::string& bytes) const
    {
        std::filesystem::create_directories(host());
        std::ofstream(host() / name, std::ios::binary) << bytes;
    }

    Outcome run(const std::string& start, const std::function<void(RetrievalJob&)>& meanwhile = {})
    {
        std::filesystem::remove(dir.file("run.log"));
        test::RecordingWindow window;
        std::vector<int> rows(64);
        for (int& row : rows)
            window.records.push_back(&row);
        Outcome outcome;
        auto job = start_run(settings, start, window);
        EXPECT_NE(job, nullptr);
        if (!job)
            return outcome;
        if (meanwhile)
            meanwhile(*job);
        // A run that hangs is stopped, so that the job is never freed under it.
        if (!window.wait_for_end(15s)) {
            ADD_FAILURE() << "the run did not end";
            stop_run(*job);
            EXPECT_TRUE(window.wait_for_end(30s));
        }
        for (const StringEntry* entry = job->queue.head; entry; entry = entry->next)
            outcome.entries.push_back({ entry->text, entry->state });
        free_run(job);
        for (const Notification& note : window.notifications()) {
            if (note.kind != Notification::STATUS_TEXT)
                continue;
            const auto row = std::find(window.records.begin(), window.records.end(), note.record);
            const auto at = static_cast<std::size_t>(row - window.records.begin());
            if (row == window.records.end())
                continue;
            if (outcome.texts.size() <= at)
                outcome.texts.resize(at + 1);
            outcome.texts[at].push_back(note.text);
        }
        static const std::regex stamp(
            "^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d  ", std::regex::multiline);
        outcome.log = "\n" + std::regex_replace(test::read_file(dir.file("run.log")), stamp, "");
        return outcome;
    }
};

bool has_line_starting(const Outcome& outcome, const std::string& start)
{
    return outcome.log.find("\n" + start) != std::string::npos;
}

std::size_t count_lines(const Outcome& outcome, const std::string& line)
{
    std::size_t count = 0;
    for (std::size_t at = 0; (at = outcome.log.find("\n" + line + "\n", at)) != std::string::npos;
         ++at)
        ++count;
    return count;
}

// The item texts of entry i; none when it was never taken.
std::vector<std::string> texts_of(const Outcome& outcome, std::size_t i)
{
    return i < outcome.texts.size() ? outcome.texts[i] : std::vector<std::string> {};
}

// "OK", or "OK (N bytes, R cps)" with N the given count when it is not -1.
bool is_ok_text(const std::string& text, std::int64_t bytes = -1)
{
    static const std::regex ok("^OK(?: \\((\\d+) bytes, \\d+ cps\\))?$");
    std::smatch match;
    if (!std::regex_match(text, match, ok))
        return false;
    return bytes < 0 || !match[1].matched || match[1].str() == std::to_string(bytes);
}

std::string gzip_of(std::string_view text)
{
    z_stream stream {};
    // 16 over the window bits: a gzip wrapper, as Content-Encoding: gzip has.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY)
        != Z_OK) {
        ADD_FAILURE() << "deflateInit2";
        return {};
    }
    std::string out(deflateBound(&stream, text.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string ok_reply(std::string_view type, std::string_view body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type)
        + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

const std::string TEXT_HEAD = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
const std::string CHUNKED_HEAD = TEXT_HEAD + "Transfer-Encoding: chunked\r\n\r\n";
const std::string PAGE = "<html><a href=\"/x.txt\">x</a> <a href=\"/y.txt\">y</a></html>";
const std::string EARLIER = "earlier copy";
const std::string LAST_MODIFIED = "Tue, 15 Dec 2026 09:00:00 GMT";
const std::string DECODED = std::string(2000, 'z') + " the decoded body " + std::string(500, 'q');

// The start page leads to /x.txt, answered with the case's reply, and then
// to /y.txt, which shows whether x's connection was kept.
KeptReply site(const KeptRequest& request, const KeptReply& x)
{
    if (request.path == "/")
        return { .bytes = ok_reply("text/html", PAGE) };
    if (request.path == "/x.txt")
        return x;
    if (request.path == "/y.txt")
        return { .bytes = ok_reply("text/plain", "why") };
    return { .bytes = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n" };
}

std::optional<KeptRequest> request_for(const test::KeepAliveServer& server, const std::string& path)
{
    for (const KeptRequest& request : server.requests()) {
        if (request.path == path)
            return request;
    }
    return std::nullopt;
}

// The requests are HTTP/1.1 with the fixed lines of kept connections, all
// three on the connection the first one opened.
TEST(RunKeepAlive, AsksInHttp11OverOneConnection)
{
    test::KeepAliveServer server([](const KeptRequest& request) {
        return site(request, { .bytes = ok_reply("text/plain", "ex") });
    });
    ASSERT_NE(server.port(), 0);
    Harness harness;
    const Outcome got = harness.run(server.url("/"));

    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const auto head = [&](const std::string& path, bool referer) {
        return "GET " + path
            + " HTTP/1.1\r\nUser-Agent: KTW-Tamrix/2.0 (OS/2)\r\nAccept: image/gif, image/jpeg, "
              "*/*\r\nAccept-Language: en\r\nAccept-Encoding: gzip\r\nHost: "
            + host + "\r\n" + (referer ? "Referer: http://" + host + "/\r\n" : "") + "\r\n";
    };
    const std::vector<KeptRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 3u) << got.log;
    const char* paths[] = { "/", "/x.txt", "/y.txt" };
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(seen[i].head, head(paths[i], i > 0));
        EXPECT_EQ(seen[i].connection, 0u);
        EXPECT_EQ(seen[i].number, i);
    }
    EXPECT_EQ(server.connections(), 1u);

    ASSERT_EQ(got.entries.size(), 3u) << got.log;
    for (std::size_t i = 0; i < got.entries.size(); ++i) {
        SCOPED_TRACE(got.entries[i].url);
        EXPECT_EQ(got.entries[i].state, ENTRY_DONE);
        const std::vector<std::string> texts = texts_of(got, i);
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0], "connected");
        EXPECT_TRUE(is_ok_text(texts[1])) << texts[1];
    }
    EXPECT_EQ(count_lines(got, "Connected to '127.0.0.1'..."), 1u) << got.log;
    EXPECT_EQ(count_lines(got, "Reusing the connection to '127.0.0.1'..."), 2u) << got.log;
    EXPECT_EQ(test::read_file(harness.host() / "index.html"), PAGE);
    EXPECT_EQ(test::read_file(harness.host() / "x.txt"), "ex");
    EXPECT_EQ(test::read_file(harness.host() / "y.txt"), "why");
    EXPECT_EQ(test::connections_to(server.port()), 0u) << "kept connections end with the run";
}

std::string chunked(const std::string& body)
{
    return CHUNKED_HEAD + body;
}

TEST(RunKeepAlive, ReplyFramingAndTheNextRequest)
{
    struct Case {
        const char* name;
        KeptReply reply; // to /x.txt
        std::optional<std::string> stored; // x.txt afterwards; none: no file
        std::int32_t state;
        std::string text; // x's last item text; "OK" also stands for "OK (N bytes, R cps)"
        std::int64_t received; // the bytes item text and log count; -1: not checked
        bool reused; // /y.txt went over x's connection
        bool conditional = false; // x has a stored copy with a Last-Modified
    };

    const std::string allChunkForms = "1a\r\nabcdefghijklmnopqrstuvwxyz\r\n"
                                      "00A;name=value;quoted=\"q\"\r\n0123456789\r\n"
                                      "0F\n"
                                      "ABCDEFGHIJKLMNO\r\n"
                                      "0\r\nX-Checksum: none\r\nX-More: 1\r\n\r\n";
    const std::string allChunksDecoded = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNO";
    const std::string gzipped = gzip_of(DECODED);
    const auto gzipChunks = [&] {
        std::string body;
        // Small chunks: the compressed stream is cut in many places.
        for (std::size_t at = 0; at < gzipped.size(); at += 7) {
            const std::string piece = gzipped.substr(at, 7);
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            body += size + piece + "\r\n";
        }
        return body + "0\r\n\r\n";
    }();
    const auto gzipHead = TEXT_HEAD + "Content-Encoding: gzip\r\n";

    const Case cases[] = {
        { "length", { .bytes = TEXT_HEAD + "Content-Length: 5\r\n\r\nhello" }, "hello", ENTRY_DONE,
            "OK", 5, true },
        { "length 0", { .bytes = TEXT_HEAD + "Content-Length: 0\r\n\r\n" }, "", ENTRY_DONE, "OK", 0,
            true },
        { "chunked, lower-case hex",
            { .bytes = chunked("1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n") },
            "abcdefghijklmnopqrstuvwxyz", ENTRY_DONE, "OK", -1, true },
        { "chunked, upper-case hex and leading zeros",
            { .bytes = chunked(
                  "00A\r\n0123456789\r\n01A\r\nabcdefghijklmnopqrstuvwxyz\r\n000\r\n\r\n") },
            "0123456789abcdefghijklmnopqrstuvwxyz", ENTRY_DONE, "OK", -1, true },
        { "chunked, more leading zeros than a size has digits",
            { .bytes = chunked("000000000000000000000005\r\nhello\r\n0\r\n\r\n") }, "hello",
            ENTRY_DONE, "OK", -1, true },
        { "chunked, extensions",
            { .bytes = chunked("5;a=b;c=\"q\"\r\nhello\r\n0;last=\"yes\"\r\n\r\n") }, "hello",
            ENTRY_DONE, "OK", -1, true },
        { "chunked, trailers",
            { .bytes = chunked("5\r\nhello\r\n0\r\nX-Checksum: none\r\nX-More: 1\r\n\r\n") },
            "hello", ENTRY_DONE, "OK", -1, true },
        { "chunked, bare LF ending the size lines", { .bytes = chunked("5\nhello\r\n0\n\r\n") },
            "hello", ENTRY_DONE, "OK", -1, true },
        { "chunked, all forms, one byte at a time",
            { .bytes = chunked(allChunkForms), .pieceSize = 1 }, allChunksDecoded, ENTRY_DONE, "OK",
            -1, true },
        { "until the close: whole, and the next on a new connection",
            { .bytes = TEXT_HEAD + "\r\nup to the close", .ending = KeptReply::CLOSE },
            "up to the close", ENTRY_DONE, "OK", 15, false },
        { "100 Continue, then the reply",
            { .bytes
                = "HTTP/1.1 100 Continue\r\n\r\n" + TEXT_HEAD + "Content-Length: 5\r\n\r\nhello" },
            "hello", ENTRY_DONE, "OK", 5, true },
        { "304 on a kept connection",
            { .bytes = "HTTP/1.1 304 Not Modified\r\nDate: Wed, 16 Dec 2026 10:00:00 GMT\r\n\r\n" },
            EARLIER, ENTRY_DONE, "not modified", -1, true, true },
        { "404 with a small body, dropped",
            { .bytes = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: "
                       "21\r\n\r\n<html>not here</html>" },
            std::nullopt, ENTRY_FAILED, "404 Not Found", -1, true },
        { "404 with a small chunked body, dropped",
            { .bytes = "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "8\r\nnot here\r\n0\r\n\r\n" },
            std::nullopt, ENTRY_FAILED, "404 Not Found", -1, true },
        // The server would keep these; the reply's words decide.
        { "Connection: close",
            { .bytes = TEXT_HEAD + "Connection: close\r\nContent-Length: 5\r\n\r\nhello" }, "hello",
            ENTRY_DONE, "OK", 5, false },
        { "HTTP/1.0 without keep-alive",
            { .bytes
                = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello" },
            "hello", ENTRY_DONE, "OK", 5, false },
        { "HTTP/1.0 with keep-alive",
            { .bytes = "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Type: "
                       "text/plain\r\nContent-Length: 5\r\n\r\nhello" },
            "hello", ENTRY_DONE, "OK", 5, true },
        { "gzip by length: stored decoded, counted as received",
            { .bytes = gzipHead + "Content-Length: " + std::to_string(gzipped.size()) + "\r\n\r\n"
                    + gzipped },
            DECODED, ENTRY_DONE, "OK", static_cast<std::int64_t>(gzipped.size()), true },
        { "gzip in chunks",
            { .bytes = gzipHead + "Transfer-Encoding: chunked\r\n\r\n" + gzipChunks }, DECODED,
            ENTRY_DONE, "OK", -1, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::KeepAliveServer server(
            [&](const KeptRequest& request) { return site(request, c.reply); });
        ASSERT_NE(server.port(), 0);
        Harness harness;
        if (c.conditional) {
            harness.store("x.txt", EARLIER);
            ASSERT_EQ(
                write_text_ea(EA_LAST_MODIFIED, (harness.host() / "x.txt").string(), LAST_MODIFIED),
                0);
        }
        const Outcome got = harness.run(server.url("/"));

        ASSERT_EQ(got.entries.size(), 3u) << got.log;
        EXPECT_EQ(got.entries[0].state, ENTRY_DONE);
        EXPECT_EQ(got.entries[1].state, c.state) << got.log;
        EXPECT_EQ(got.entries[2].state, ENTRY_DONE) << got.log;
        const std::vector<std::string> texts = texts_of(got, 1);
        ASSERT_EQ(texts.size(), 2u) << got.log;
        EXPECT_EQ(texts[0], "connected");
        if (c.text == "OK") {
            EXPECT_TRUE(is_ok_text(texts[1], c.received)) << texts[1];
        } else {
            EXPECT_EQ(texts[1], c.text);
        }
        if (c.received >= 0) {
            EXPECT_TRUE(has_line_starting(got, std::to_string(c.received) + " Bytes received"))
                << got.log;
        }
        const auto file = harness.host() / "x.txt";
        if (c.stored) {
            EXPECT_EQ(test::read_file(file), *c.stored);
            EXPECT_TRUE(std::filesystem::exists(file));
        } else {
            EXPECT_FALSE(std::filesystem::exists(file));
        }
        EXPECT_EQ(test::read_file(harness.host() / "y.txt"), "why");
        EXPECT_EQ(leftovers(harness.data()), std::vector<std::string> {});

        const auto x = request_for(server, "/x.txt");
        const auto y = request_for(server, "/y.txt");
        ASSERT_TRUE(x && y);
        EXPECT_EQ(x->connection, 0u) << "the start page's connection was kept";
        EXPECT_EQ(x->number, 1u);
        EXPECT_EQ(x->head.find("If-Modified-Since: " + LAST_MODIFIED + "\r\n") != std::string::npos,
            c.conditional);
        EXPECT_EQ(y->connection, c.reused ? 0u : 1u);
        EXPECT_EQ(y->number, c.reused ? 2u : 0u);
        EXPECT_EQ(server.connections(), c.reused ? 1u : 2u);
        EXPECT_EQ(count_lines(got, "Reusing the connection to '127.0.0.1'..."), c.reused ? 2u : 1u)
            << got.log;
        EXPECT_EQ(count_lines(got, "Connected to '127.0.0.1'..."), c.reused ? 1u : 2u);
    }
}

// A body that breaks its framing fails its item and leaves the earlier copy
// as it was; its connection is not used again.
TEST(RunKeepAlive, BrokenBodiesKeepTheEarlierCopy)
{
    struct Case {
        const char* name;
        KeptReply reply;
        const char* text;
        const char* logStart;
    };

    const std::string gzipped = gzip_of(DECODED);
    const auto gzipReply = [](const std::string& body) {
        return TEXT_HEAD + "Content-Encoding: gzip\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // The gzip header, then a deflate block of the reserved type.
    const std::string corrupt = gzipped.substr(0, 10) + std::string(40, '\xff');
    const Case cases[] = {
        { "a size line that is no number", { .bytes = chunked("zz\r\nhello\r\n0\r\n\r\n") },
            "incomplete", "Malformed chunked body: " },
        { "a size past 64 bits", { .bytes = chunked("10000000000000000\r\nhello\r\n0\r\n\r\n") },
            "incomplete", "Malformed chunked body: " },
        { "chunk data without its CR LF", { .bytes = chunked("5\r\nhelloX\r\n0\r\n\r\n") },
            "incomplete", "Malformed chunked body: " },
        { "chunk data ended by a bare LF", { .bytes = chunked("5\r\nhello\n0\r\n\r\n") },
            "incomplete", "Malformed chunked body: " },
        { "cut inside a chunk", { .bytes = chunked("a\r\nhello"), .ending = KeptReply::CLOSE },
            "incomplete", "Reply ended inside its chunked body. Broken connection?" },
        { "cut before the last chunk",
            { .bytes = chunked("5\r\nhello\r\n"), .ending = KeptReply::CLOSE }, "incomplete",
            "Reply ended inside its chunked body. Broken connection?" },
        { "a length longer than the body",
            { .bytes = TEXT_HEAD + "Content-Length: 100\r\n\r\nhello", .ending = KeptReply::CLOSE },
            "incomplete",
            "Server said it'd send 100 bytes, but sent 5 bytes instead. Broken connection?" },
        { "gzip that is corrupt", { .bytes = gzipReply(corrupt) }, "decoding error",
            "Can't decode the compressed body: " },
        { "gzip that is cut short", { .bytes = gzipReply(gzipped.substr(0, gzipped.size() / 2)) },
            "decoding error", "Can't decode the compressed body: " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::KeepAliveServer server(
            [&](const KeptRequest& request) { return site(request, c.reply); });
        ASSERT_NE(server.port(), 0);
        Harness harness;
        harness.store("x.txt", EARLIER);
        const Outcome got = harness.run(server.url("/"));

        ASSERT_EQ(got.entries.size(), 3u) << got.log;
        EXPECT_EQ(got.entries[1].state, ENTRY_FAILED) << got.log;
        const std::vector<std::string> texts = texts_of(got, 1);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), c.text);
        EXPECT_TRUE(has_line_starting(got, c.logStart)) << got.log;
        EXPECT_EQ(test::read_file(harness.host() / "x.txt"), EARLIER);
        EXPECT_EQ(leftovers(harness.data()), std::vector<std::string> {});
        // The run goes on, on a new connection.
        EXPECT_EQ(got.entries[2].state, ENTRY_DONE);
        EXPECT_EQ(test::read_file(harness.host() / "y.txt"), "why");
        const auto y = request_for(server, "/y.txt");
        ASSERT_TRUE(y);
        EXPECT_EQ(y->connection, 1u);
    }
}

// A kept connection the server closed gets one more try on a new connection,
// unseen and outside maxRetries (0 here). The start page leads first to
// another server, whose answer waits until the first one closed its idle
// connection, then back to /x.txt on the first.
TEST(RunKeepAlive, AKeptConnectionTheServerClosedIsReplacedQuietly)
{
    enum How { CLOSED_WHILE_IDLE, CLOSED_UNANSWERED, RESET_UNANSWERED };

    struct Case {
        const char* name;
        How how;
    };

    const Case cases[] = {
        { "closed while it sat idle", CLOSED_WHILE_IDLE },
        { "closed at the next request, nothing answered", CLOSED_UNANSWERED },
        { "reset at the next request, nothing answered", RESET_UNANSWERED },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<std::uint16_t> otherPort { 0 };
        test::KeepAliveServer server([&](const KeptRequest& request) {
            if (request.path == "/") {
                return KeptReply { .bytes
                    = ok_reply("text/html",
                        "<a href=\"http://127.0.0.1:" + std::to_string(otherPort.load())
                            + "/wait\">w</a><a href=\"/x.txt\">x</a>") };
            }
            if (request.connection == 0 && c.how != CLOSED_WHILE_IDLE) {
                return KeptReply { .bytes = {},
                    .ending = c.how == CLOSED_UNANSWERED ? KeptReply::CLOSE : KeptReply::RESET };
            }
            return KeptReply { .bytes = ok_reply("text/plain", "ex") };
        });
        std::atomic<bool> closedIdle { false };
        test::KeepAliveServer other([&](const KeptRequest&) {
            // The first server's thread may still be on its way back to waiting.
            for (int tries = 0; c.how == CLOSED_WHILE_IDLE && tries < 500 && !closedIdle; ++tries) {
                if (server.close_idle() == 1)
                    closedIdle = true;
                else
                    std::this_thread::sleep_for(10ms);
            }
            return KeptReply { .bytes = ok_reply("text/plain", "waited") };
        });
        ASSERT_NE(server.port(), 0);
        ASSERT_NE(other.port(), 0);
        otherPort = other.port();
        Harness harness;
        harness.settings.flags = (harness.settings.flags & ~OPT_SCOPE_MASK) | SCOPE_ALL;
        const Outcome got = harness.run(server.url("/"));

        EXPECT_EQ(closedIdle.load(), c.how == CLOSED_WHILE_IDLE);
        ASSERT_EQ(got.entries.size(), 3u) << got.log;
        EXPECT_EQ(got.entries[2].url, server.url("/x.txt"));
        for (const EntrySeen& entry : got.entries)
            EXPECT_EQ(entry.state, ENTRY_DONE) << entry.url << "\n" << got.log;
        EXPECT_EQ(test::read_file(harness.host() / "x.txt"), "ex");
        const std::vector<std::string> texts = texts_of(got, 2);
        ASSERT_FALSE(texts.empty());
        for (const std::string& text : texts)
            EXPECT_TRUE(text == "connected" || is_ok_text(text)) << text;
        EXPECT_TRUE(is_ok_text(texts.back())) << texts.back();
        for (const char* failure : { "Error receiving data", "Can't send request", "Reply ended",
                 "Server said it'd send" })
            EXPECT_FALSE(has_line_starting(got, failure)) << got.log;
        EXPECT_EQ(server.connections(), 2u);
        const std::vector<KeptRequest> seen = server.requests();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().path, "/x.txt");
        EXPECT_EQ(seen.back().connection, 1u);
        EXPECT_EQ(seen.back().number, 0u);
    }
}

// The start of a chunked body, then silence: Skip ends only that item, Stop
// the run, within seconds, with the earlier copy kept.
TEST(RunKeepAlive, StopAndSkipInsideAChunkedBody)
{
    enum Action { SKIP, STOP };

    for (const Action action : { SKIP, STOP }) {
        for (const std::uint32_t connections : { 1u, 4u }) {
            SCOPED_TRACE(std::string(action == SKIP ? "Skip" : "Stop") + ", connections "
                + std::to_string(connections));
            test::KeepAliveServer server([](const KeptRequest& request) {
                return site(request,
                    { .bytes = chunked("100\r\nthe first part"), .ending = KeptReply::STALL });
            });
            ASSERT_NE(server.port(), 0);
            Harness harness;
            harness.settings.connections = connections;
            harness.store("x.txt", EARLIER);
            std::chrono::steady_clock::time_point acted;
            const Outcome got = harness.run(server.url("/"), [&](RetrievalJob& job) {
                for (int tries = 0; tries < 1000 && !request_for(server, "/x.txt"); ++tries)
                    std::this_thread::sleep_for(10ms);
                ASSERT_TRUE(request_for(server, "/x.txt"));
                // The part is sent at once; give it time to arrive.
                std::this_thread::sleep_for(200ms);
                acted = std::chrono::steady_clock::now();
                if (action == SKIP)
                    skip_item(job);
                else
                    stop_run(job);
            });
            EXPECT_LT(std::chrono::steady_clock::now() - acted, 5s) << got.log;
            ASSERT_EQ(got.entries.size(), 3u) << got.log;
            EXPECT_EQ(got.entries[1].state, ENTRY_FAILED) << got.log;
            EXPECT_EQ(got.entries[2].state, action == SKIP ? ENTRY_DONE : ENTRY_PENDING) << got.log;
            if (action == SKIP) {
                EXPECT_EQ(test::read_file(harness.host() / "y.txt"), "why");
            }
            EXPECT_EQ(test::read_file(harness.host() / "x.txt"), EARLIER);
            EXPECT_EQ(leftovers(harness.data()), std::vector<std::string> {});
            EXPECT_EQ(test::connections_to(server.port()), 0u);
            EXPECT_TRUE(has_line_starting(got, "Done.")) << got.log;
        }
    }
}

// A start page with links to count text files: each file's reply is framed
// by its length, by chunks or gzip-compressed in turn, and every other one
// comes after a pause, so that the next request can go out meanwhile.
struct PipelinedSite {
    explicit PipelinedSite(std::size_t count)
        : files(count)
    {
        page = "<html>";
        for (std::size_t i = 0; i < count; ++i)
            page += "<a href=\"/p" + std::to_string(i) + ".txt\">p</a>";
        page += "</html>";
    }

    static std::string body(std::size_t i)
    {
        return "file " + std::to_string(i) + " "
            + std::string(100 * i, 'a' + static_cast<char>(i % 26));
    }

    // The reply to request, or nullopt for the file's number behind the path.
    std::optional<std::size_t> number(const KeptRequest& request) const
    {
        static const std::regex file("^/p(\\d+)\\.txt$");
        std::smatch match;
        if (!std::regex_match(request.path, match, file))
            return std::nullopt;
        return std::stoul(match[1]);
    }

    // extraHead: header lines for the file replies. An HTTP/1.0 server frames
    // every body by its length and says keep-alive.
    KeptReply reply(
        const KeptRequest& request, const std::string& extraHead = {}, bool http10 = false) const
    {
        // Stamped, so that the copies of two runs are alike to the second.
        const std::string stamp = "Last-Modified: " + LAST_MODIFIED + "\r\n";
        const std::string status
            = http10 ? "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n" : "HTTP/1.1 200 OK\r\n";
        if (request.path == "/") {
            return { .bytes = status + "Content-Type: text/html\r\n" + stamp
                    + "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page };
        }
        const std::optional<std::size_t> i = number(request);
        if (!i || *i >= files)
            return { .bytes = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n" };
        const std::string text = body(*i);
        const std::string head = status + "Content-Type: text/plain\r\n" + stamp + extraHead;
        std::string bytes;
        if (http10 || *i % 3 == 0) {
            bytes = head + "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
        } else if (*i % 3 == 1) {
            // Two chunks, the first with an extension, and a trailer.
            const std::size_t half = text.size() / 2;
            std::ostringstream chunks;
            chunks << std::hex << half << ";part=1\r\n"
                   << text.substr(0, half) << "\r\n"
                   << text.size() - half << "\r\n"
                   << text.substr(half) << "\r\n0\r\nX-Trailer: t\r\n\r\n";
            bytes = head + "Transfer-Encoding: chunked\r\n\r\n" + chunks.str();
        } else {
            const std::string packed = gzip_of(text);
            bytes = head + "Content-Encoding: gzip\r\nContent-Length: "
                + std::to_string(packed.size()) + "\r\n\r\n" + packed;
        }
        return { .bytes = bytes, .delay = *i % 2 == 1 ? 30ms : 0ms };
    }

    std::size_t files;
    std::string page;
};

std::size_t pipelined_requests(const std::vector<KeptRequest>& seen)
{
    return static_cast<std::size_t>(std::count_if(
        seen.begin(), seen.end(), [](const KeptRequest& request) { return request.pipelined; }));
}

// With several connections, a kept connection carries the next request
// while a reply is still coming, and reads the replies in order, whatever
// their framing and however they meet in its buffer: the run is the one a
// single connection makes, request by request, within the connection limit.
TEST(RunKeepAlive, RequestsGoOutBehindRepliesStillComing)
{
    const PipelinedSite files(18);
    test::KeepAliveServer server([&](const KeptRequest& request) { return files.reply(request); });
    ASSERT_NE(server.port(), 0);
    test::RunObserver one(1);
    one.settings.keepAlive = true;
    one.maskConnectionLines = true;
    const test::Observed alone = one.run(server.url("/"));
    EXPECT_EQ(server.connections(), 1u);
    EXPECT_EQ(pipelined_requests(server.requests()), 0u);

    for (const std::uint32_t connections : { 2u, 4u }) {
        SCOPED_TRACE("connections " + std::to_string(connections));
        const std::size_t requestsBefore = server.requests().size();
        const std::size_t connectionsBefore = server.connections();
        test::RunObserver several(connections);
        several.settings.keepAlive = true;
        several.maskConnectionLines = true;
        expect_same(alone, several.run(server.url("/")));
        const std::vector<KeptRequest> all = server.requests();
        const std::vector<KeptRequest> seen(
            all.begin() + static_cast<std::ptrdiff_t>(requestsBefore), all.end());
        EXPECT_EQ(seen.size(), files.files + 1) << "each URL asked for once";
        EXPECT_GT(pipelined_requests(seen), 0u);
        EXPECT_LE(server.connections() - connectionsBefore, connections);
        for (std::size_t i = 0; i < files.files; ++i) {
            EXPECT_EQ(
                test::read_file(several.data() / "127.0.0.1" / ("p" + std::to_string(i) + ".txt")),
                PipelinedSite::body(i));
        }
        EXPECT_EQ(test::connections_to(server.port()), 0u);
    }
}

// A reply that ends its connection, saying so or not, while requests wait
// behind it: they go to a new connection without a failure, and nothing is
// stored twice or lost.
TEST(RunKeepAlive, RequestsBehindAReplyThatEndsItsConnectionGoToANewOne)
{
    const PipelinedSite files(12);
    test::KeepAliveServer plain([&](const KeptRequest& request) { return files.reply(request); });
    ASSERT_NE(plain.port(), 0);

    for (const bool saysClose : { true, false }) {
        SCOPED_TRACE(saysClose ? "the reply says close" : "the server closes without a word");
        // The second reply on each connection waits for the request behind
        // it, and then the connection ends.
        test::KeepAliveServer server([&](const KeptRequest& request) {
            KeptReply reply = files.reply(
                request, saysClose && request.number == 1 ? "Connection: close\r\n" : "");
            if (request.number == 1) {
                reply.holdForNext = 1s;
                reply.ending = KeptReply::CLOSE;
            }
            return reply;
        });
        ASSERT_NE(server.port(), 0);
        test::RunObserver several(2);
        several.settings.keepAlive = true;
        several.settings.maxRetries = 0;
        several.maskConnectionLines = true;
        const test::Observed got = several.run(server.url("/"));
        const std::string log = test::read_file(several.log_file());
        ASSERT_EQ(got.entries.size(), files.files + 1) << log;
        for (const std::string& entry : got.entries)
            EXPECT_NE(entry.find(" " + std::to_string(ENTRY_DONE) + " "), std::string::npos)
                << entry << "\n"
                << log;
        for (std::size_t i = 0; i < files.files; ++i) {
            EXPECT_EQ(
                test::read_file(several.data() / "127.0.0.1" / ("p" + std::to_string(i) + ".txt")),
                PipelinedSite::body(i));
        }
        for (const char* failure : { "Error receiving data", "Can't send request", "Reply ended",
                 "Server said it'd send" })
            EXPECT_EQ(log.find(failure), std::string::npos) << log;
        EXPECT_GT(server.unanswered(), 0u) << "requests went out behind the replies that ended";
        EXPECT_GT(server.connections(), 2u) << "connections ended and were replaced";
        if (saysClose) {
            // The requests that went unanswered leave no trace.
            test::RunObserver one(1);
            one.settings.keepAlive = true;
            one.settings.maxRetries = 0;
            one.maskConnectionLines = true;
            expect_same(one.run(plain.url("/")), got);
        }
        EXPECT_EQ(test::connections_to(server.port()), 0u);
    }
}

// Where it is not known that the server reads a request before its reply to
// the last has ended (HTTP/1.0 keep-alive, an upstream proxy), no request
// goes out before the reply to the last one has come.
TEST(RunKeepAlive, NoRequestGoesOutEarlyWherePipeliningIsNotKnownToWork)
{
    const PipelinedSite files(8);
    for (const bool proxied : { false, true }) {
        SCOPED_TRACE(
            proxied ? "through an upstream proxy" : "an HTTP/1.0 server that keeps connections");
        test::KeepAliveServer server(
            [&](const KeptRequest& request) { return files.reply(request, {}, !proxied); });
        ASSERT_NE(server.port(), 0);
        test::RunObserver several(3);
        several.settings.keepAlive = true;
        std::string origin = server.url("");
        if (proxied) {
            const std::uint16_t originPort = test::free_loopback_port();
            ASSERT_NE(originPort, 0);
            origin = "http://127.0.0.1:" + std::to_string(originPort);
            several.settings.flags |= OPT_PROXY;
            several.settings.proxyHost.set("127.0.0.1");
            several.settings.proxyPort = server.port();
        }
        const test::Observed got = several.run(origin + "/");
        const std::string log = test::read_file(several.log_file());
        ASSERT_EQ(got.entries.size(), files.files + 1) << log;
        for (std::size_t i = 0; i < files.files; ++i) {
            EXPECT_EQ(
                test::read_file(several.data() / "127.0.0.1" / ("p" + std::to_string(i) + ".txt")),
                PipelinedSite::body(i))
                << log;
        }
        const std::vector<KeptRequest> seen = server.requests();
        EXPECT_EQ(seen.size(), files.files + 1);
        EXPECT_EQ(pipelined_requests(seen), 0u);
        EXPECT_GT(std::count_if(seen.begin(), seen.end(),
                      [](const KeptRequest& request) { return request.number > 0; }),
            0)
            << "connections were kept";
    }
}

// Through an upstream proxy every request names its origin in absolute form,
// and all of them go over one kept connection to the proxy.
TEST(RunKeepAlive, ThroughAProxyInAbsoluteFormOverOneConnection)
{
    test::KeepAliveServer proxy([](const KeptRequest& request) {
        return site(request, { .bytes = ok_reply("text/plain", "ex") });
    });
    ASSERT_NE(proxy.port(), 0);
    // Nothing listens there: only the proxy may be asked.
    const std::uint16_t originPort = test::free_loopback_port();
    ASSERT_NE(originPort, 0);
    const std::string origin = "http://127.0.0.1:" + std::to_string(originPort);
    Harness harness;
    harness.settings.flags |= OPT_PROXY;
    harness.settings.proxyHost.set("127.0.0.1");
    harness.settings.proxyPort = proxy.port();
    const Outcome got = harness.run(origin + "/");

    ASSERT_EQ(got.entries.size(), 3u) << got.log;
    for (const EntrySeen& entry : got.entries)
        EXPECT_EQ(entry.state, ENTRY_DONE) << entry.url << "\n" << got.log;
    const std::vector<KeptRequest> seen = proxy.requests();
    ASSERT_EQ(seen.size(), 3u);
    const char* paths[] = { "/", "/x.txt", "/y.txt" };
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(seen[i].target, origin + paths[i]);
        EXPECT_EQ(seen[i].head.rfind("GET " + origin + paths[i] + " HTTP/1.1\r\n", 0), 0u)
            << seen[i].head;
        EXPECT_NE(seen[i].head.find("\r\nHost: 127.0.0.1:" + std::to_string(originPort) + "\r\n"),
            std::string::npos)
            << seen[i].head;
        EXPECT_EQ(seen[i].connection, 0u);
        EXPECT_EQ(seen[i].number, i);
    }
    EXPECT_EQ(proxy.connections(), 1u);
    EXPECT_EQ(count_lines(got, "Reusing the connection to '127.0.0.1'..."), 2u) << got.log;
    EXPECT_EQ(test::read_file(harness.host() / "x.txt"), "ex");
    EXPECT_EQ(test::read_file(harness.host() / "y.txt"), "why");
}

} // namespace
} // namespace tamrix
