#include "http/response_reader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "base/connection_pool.h"
#include "base/unique_fd.h"
#include "http/body_file.h"
#include "http/chunked_body.h"
#include "http/connection.h"
#include "http/gzip_body.h"
#include "http/reply_head.h"
#include "http/socket_error.h"
#include "http/socket_reader.h"
#include "settings/string_list.h"

namespace tamrix {

namespace {

std::optional<std::uint64_t> size_limit(const Settings& settings)
{
    if (!(settings.flags & OPT_MAX_SIZE))
        return std::nullopt;
    return settings.maxSize.load();
}

std::uint32_t millisecond_clock()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

int file_failed(FetchContext& fetch, const ResponseInfo& info)
{
    fail_entry(fetch);
    send_item_text(fetch, "file creation error");
    log_write(fetch.log, LOG_MAIN, "Can't create file '%s'!", info.localPath.c_str());
    return RESPONSE_RETRY;
}

const char* chunked_error_text(ChunkedError error)
{
    switch (error) {
    case ChunkedError::MALFORMED_SIZE_LINE:
        return "bad chunk size line";
    case ChunkedError::SIZE_TOO_LARGE:
        return "chunk size too large";
    case ChunkedError::LINE_TOO_LONG:
        return "chunk size line too long";
    case ChunkedError::MISSING_DATA_END:
        return "chunk data not followed by CR LF";
    case ChunkedError::MALFORMED_TRAILER:
        return "malformed trailer";
    case ChunkedError::TRAILER_TOO_LARGE:
        return "trailer too large";
    default:
        return "refused";
    }
}

const char* gzip_error_text(GzipError error)
{
    switch (error) {
    case GzipError::NO_MEMORY:
        return "out of memory";
    case GzipError::BAD_HEADER:
        return "not gzip data";
    case GzipError::CORRUPT_DATA:
        return "corrupt data";
    case GzipError::BAD_CHECKSUM:
        return "checksum mismatch";
    case GzipError::TRUNCATED:
        return "truncated";
    default:
        return "refused";
    }
}

// What a framed body's receive came to.
struct FramedBody {
    std::int64_t received = 0; // body bytes received (before decoding)
    std::uint64_t stored = 0; // bytes written to the file (decoded)
    bool writeFailed = false;
    bool cut = false; // the size limit was passed
};

// The steps of one reply, with the fetch's log and events at hand.
class ReplyReader {
public:
    ReplyReader(FetchContext& context, ResponseInfo& reply, ReceivedBody& received)
        : fetch(context)
        , info(reply)
        , log(context.log)
        , kept(received)
        , keepAlive(context.pool != nullptr)
        , head(reply, keepAlive, size_limit(*context.settings))
    { }

    int run();

    // After a reply on a connection that carries more: what was read past
    // its end goes with the connection to the next reply's reader.
    void hand_on()
    {
        if (fetch.repliesBehind && info.keepConnection && reader)
            fetch.carried = reader_take_buffered(*reader);
    }

private:
    int fail(const char* itemText, int result)
    {
        fail_entry(fetch);
        send_item_text(fetch, itemText);
        return result;
    }

    int receive_failed()
    {
        fail_entry(fetch);
        send_item_text(fetch, "receive error");
        log_write(
            log, LOG_MAIN, "Error receiving data: %s!", socket_error_text(reader->errorNumber));
        return RESPONSE_RETRY;
    }

    int header_cut()
    {
        fail("incomplete", 0);
        // With a length announced this is a body that never came.
        if (info.contentLength != 0)
            log_write(log, LOG_MAIN,
                "Server said it'd send %lld bytes, but sent 0 bytes instead. Broken connection?",
                static_cast<long long>(info.contentLength));
        else
            log_write(log, LOG_MAIN, "Reply ended inside its header. Broken connection?");
        return RESPONSE_RETRY;
    }

    int header_too_long()
    {
        fail("header too long", 0);
        log_write(
            log, LOG_MAIN, "Reply header longer than %zu bytes, giving up!", MAX_HEADER_BYTES);
        return RESPONSE_GIVE_UP;
    }

    int file_failed() { return tamrix::file_failed(fetch, info); }

    int length_mismatch(std::int64_t total)
    {
        fail("incomplete", 0);
        log_write(log, LOG_MAIN,
            "Server said it'd send %lld bytes, but sent %lld bytes instead. Broken connection?",
            static_cast<long long>(info.contentLength), static_cast<long long>(total));
        return RESPONSE_RETRY;
    }

    // Nothing came on a kept connection before it failed or ended: the
    // server closed it while it sat idle.
    bool stale() const
    {
        return keepAlive && fetch.reusedConnection && reader->received == 0
            && !fetch.connection.aborted() && !fetch.stopRequested;
    }

    // Nothing of a next reply waits, where the connection's next reader
    // would not find it; bytes behind the reply are the next one's when
    // requests went out behind this one.
    bool nothing_buffered() const
    {
        return fetch.repliesBehind
            || (reader->position == reader->count
                && !(reader->transport && reader->transport->has_buffered_bytes()));
    }

    // Returns -1 to go on, or the result of the reply.
    int read_head(bool& headerEnded);
    int status_line(std::string_view line);
    int header_line(std::string_view line);
    int body();
    void receive_framed(BodyFile& file, FramedBody& got);
    int check_framed(const FramedBody& got);
    void drop_body();

    FetchContext& fetch;
    ResponseInfo& info;
    EventLog* log;
    ReceivedBody& kept;
    std::unique_ptr<SocketReader> reader;
    std::unique_ptr<char[]> buffer;
    const bool keepAlive; // HTTP/1.1 on a connection that may be kept
    ReplyHead head;
    ChunkedDecoder chunks; // keepAlive only
    std::optional<GzipDecoder> gzip; // keepAlive only, for a gzip body
};

int ReplyReader::run()
{
    try {
        buffer = std::make_unique_for_overwrite<char[]>(HEADER_LINE_BUFFER_SIZE);
    } catch (const std::bad_alloc&) {
        buffer.reset();
    }
    reader = reader_create(fetch.connection.get(), &fetch.connection, fetch.connection.transport());
    if (!buffer || !reader) {
        fail("out of memory", 0);
        log_write(log, LOG_MAIN, "Dave, my memory is fading!");
        return RESPONSE_RETRY;
    }
    info.keepConnection = false;
    info.pipelining = false;
    if (!fetch.carried.empty()) {
        reader_preload(*reader, fetch.carried);
        fetch.carried.clear();
    }

    // An interim reply is skipped: what the final one does not say stays as
    // the stored copy said it.
    std::optional<ResponseInfo> before;
    if (keepAlive)
        before.emplace(info);
    for (;;) {
        bool headerEnded = false;
        const int result = read_head(headerEnded);
        if (result >= 0)
            return result;
        if (headerEnded && head.interim()) {
            head.restart(*before);
            continue;
        }
        if (info.statusCode != 200) {
            if (keepAlive && headerEnded)
                drop_body();
            return RESPONSE_READ;
        }
        // Without the empty line the reply broke off: nothing of it is stored.
        if (!headerEnded)
            return header_cut();
        return body();
    }
}

int ReplyReader::read_head(bool& headerEnded)
{
    while (!reader_at_end(*reader)) {
        if (!reader_read_line(*reader, buffer.get(), static_cast<int>(HEADER_LINE_BUFFER_SIZE))) {
            if (stale())
                return RESPONSE_STALE;
            if (reader_failed(*reader))
                return receive_failed();
            log_write(log, LOG_DEBUG, "* EOF this soon?");
            break;
        }
        const std::string_view line(buffer.get());
        if (line.empty()) {
            log_write(log, LOG_DEBUG, "* End of header.");
            headerEnded = true;
            break;
        }
        if (reader_bytes_taken(*reader) > MAX_HEADER_BYTES)
            return header_too_long();
        const int result = info.statusCode == 0 ? status_line(line) : header_line(line);
        if (result >= 0)
            return result;
    }
    return -1;
}

int ReplyReader::status_line(std::string_view line)
{
    log_write(log, LOG_REPLIES, "%s", buffer.get());
    switch (head.status_line(line)) {
    case HeadLine::NOT_HTTP:
        fail("not a HTTP reply", 0);
        log_write(log, LOG_MAIN, "Shut her down, Scotty, she's sucking mud again!");
        return RESPONSE_GIVE_UP;
    case HeadLine::UNSUPPORTED_VERSION:
        fail("unsupported HTTP version", 0);
        log_write(log, LOG_MAIN, "Server uses unsupported protocol version!");
        return RESPONSE_GIVE_UP;
    default:
        break;
    }
    if (info.statusCode != 200 && !head.interim())
        log_write(log, LOG_INFO, "Server says: '%s'", head.status_text().c_str());
    if (info.statusCode >= 400)
        fail(head.status_text().c_str(), 0);
    return -1;
}

int ReplyReader::header_line(std::string_view line)
{
    log_write(log, LOG_REPLIES, "%s", buffer.get());
    if (head.header_line(line) == HeadLine::TOO_LARGE) {
        set_item_state(fetch, ENTRY_SKIPPED);
        send_item_text(fetch, "too long");
        log_write(log, LOG_MAIN, "Item too large (%lld bytes), skipping",
            static_cast<long long>(info.contentLength));
        return RESPONSE_GIVE_UP;
    }
    if (head.length_announced())
        fetch.itemSize = info.contentLength;
    return -1;
}

int ReplyReader::body()
{
    const Settings& settings = *fetch.settings;
    const std::uint32_t started = millisecond_clock();
    fetch.itemBytes = 0;
    send_figures(fetch);

    BodyFile file;
    switch (file.open(info)) {
    case BodyFile::Opened::CANNOT_CREATE:
        kept.noRoom = lacks_room(file.error());
        return file_failed();
    case BodyFile::Opened::NO_MEMORY:
        fail("out of memory", 0);
        log_write(log, LOG_MAIN, "Dave, my memory is fading!");
        return RESPONSE_RETRY;
    case BodyFile::Opened::OK:
        break;
    }

    std::int64_t total = 0;
    bool writeFailed = false;
    FramedBody framed;
    if (keepAlive) {
        receive_framed(file, framed);
        total = framed.received;
        writeFailed = framed.writeFailed;
    }
    while (!keepAlive && !reader_at_end(*reader)) {
        const int got
            = reader_read_block(*reader, file.next_block(), static_cast<int>(BODY_BLOCK_SIZE));
        if (got > 0) {
            if (!file.commit(static_cast<std::size_t>(got))) {
                writeFailed = true;
                break;
            }
            total += got;
            fetch.itemBytes = total;
            send_figures(fetch);
        }
        if ((settings.flags & OPT_MAX_SIZE)
            && static_cast<std::uint64_t>(settings.maxSize.load())
                < static_cast<std::uint64_t>(total)) {
            send_item_text(fetch, "max. size reached");
            log_write(log, LOG_MAIN, "Max size reached, stopping download");
            break;
        }
    }
    const double elapsed = static_cast<double>(millisecond_clock() - started) / 1000.0;

    if ((!writeFailed && !file.flush()) || writeFailed) {
        kept.noRoom = lacks_room(file.error());
        return file_failed();
    }
    if (keepAlive) {
        const int verdict = check_framed(framed);
        if (verdict >= 0)
            return verdict;
    } else {
        if (reader_failed(*reader))
            return receive_failed();
        if (info.contentLength != 0 && info.contentLength != total)
            return length_mismatch(total);
    }
    file.keep(info, fetch.url, total, elapsed, kept);
    return RESPONSE_READ;
}

// The body's bytes up to where its framing ends it, through the chunked and
// gzip decoders when the reply asks for them.
void ReplyReader::receive_framed(BodyFile& file, FramedBody& got)
{
    const Settings& settings = *fetch.settings;
    const BodyFraming how = head.framing().body(200);
    if (head.framing().gzip())
        gzip.emplace();
    const auto store = [&](std::string_view piece) {
        if (!file.append(piece)) {
            got.writeFailed = true;
            return false;
        }
        got.stored += piece.size();
        // As without decoding, the block that passes the limit is still stored.
        if ((settings.flags & OPT_MAX_SIZE) && settings.maxSize.load() < got.stored) {
            got.cut = true;
            return false;
        }
        return true;
    };
    const auto entity = [&](std::string_view piece) {
        got.received += static_cast<std::int64_t>(piece.size());
        if (!gzip)
            return store(piece);
        gzip->feed(piece, store);
        return !gzip->failed();
    };
    char block[BODY_BLOCK_SIZE];
    for (;;) {
        std::size_t wanted = sizeof block;
        if (how == BodyFraming::LENGTH) {
            const std::uint64_t left
                = head.framing().length() - static_cast<std::uint64_t>(got.received);
            if (left == 0)
                break;
            wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, left));
        }
        const int read = reader_read_block(*reader, block, static_cast<int>(wanted));
        if (read <= 0)
            break;
        const std::string_view piece(block, static_cast<std::size_t>(read));
        bool more = true;
        if (how == BodyFraming::CHUNKED) {
            const std::size_t used = chunks.feed(piece, entity);
            // What follows the last chunk is not this body's.
            if (chunks.done() && used < piece.size())
                reader_unread(*reader, static_cast<int>(piece.size() - used));
            more = !chunks.done() && !chunks.failed();
        } else {
            more = entity(piece);
        }
        fetch.itemBytes = got.received;
        send_figures(fetch);
        if (!more)
            break;
    }
}

// -1 when the body is complete (or cut at the size limit, as without
// framing), else the result of the failed reply.
int ReplyReader::check_framed(const FramedBody& got)
{
    if (got.cut) {
        send_item_text(fetch, "max. size reached");
        log_write(log, LOG_MAIN, "Max size reached, stopping download");
        return -1;
    }
    if (head.framing().body(200) == BodyFraming::CHUNKED) {
        if (chunks.failed() && chunks.error() != ChunkedError::SINK_REFUSED) {
            fail("incomplete", 0);
            log_write(
                log, LOG_MAIN, "Malformed chunked body: %s!", chunked_error_text(chunks.error()));
            return RESPONSE_RETRY;
        }
        if (!chunks.done() && !chunks.failed()) {
            if (reader_failed(*reader))
                return receive_failed();
            fail("incomplete", 0);
            log_write(log, LOG_MAIN, "Reply ended inside its chunked body. Broken connection?");
            return RESPONSE_RETRY;
        }
    } else {
        if (reader_failed(*reader))
            return receive_failed();
        if (info.contentLength != 0 && info.contentLength != got.received)
            return length_mismatch(got.received);
    }
    if (gzip && (gzip->failed() || !gzip->finish())) {
        fail("decoding error", 0);
        log_write(
            log, LOG_MAIN, "Can't decode the compressed body: %s!", gzip_error_text(gzip->error()));
        return RESPONSE_RETRY;
    }
    info.keepConnection = head.framing().persistent(200) && nothing_buffered();
    info.pipelining = info.keepConnection && head.framing().http11_reply();
    return -1;
}

// The body of a reply other than 200 is read and dropped when it is short,
// so that the connection can carry the next request.
void ReplyReader::drop_body()
{
    const BodyFraming how = head.framing().body(info.statusCode);
    char block[BODY_BLOCK_SIZE];
    bool ended = how == BodyFraming::NONE;
    if (how == BodyFraming::LENGTH && head.framing().length() <= MAX_DRAINED_BODY) {
        std::uint64_t left = head.framing().length();
        while (left > 0) {
            const int read = reader_read_block(
                *reader, block, static_cast<int>(std::min<std::uint64_t>(left, sizeof block)));
            if (read <= 0)
                break;
            left -= static_cast<std::uint64_t>(read);
        }
        ended = left == 0;
    } else if (how == BodyFraming::CHUNKED) {
        ChunkedDecoder dropped;
        std::uint64_t bytes = 0;
        const auto count = [&bytes](std::string_view piece) {
            bytes += piece.size();
            return bytes <= MAX_DRAINED_BODY;
        };
        while (!dropped.done() && !dropped.failed()) {
            const int read = reader_read_block(*reader, block, static_cast<int>(sizeof block));
            if (read <= 0)
                break;
            const std::size_t used
                = dropped.feed(std::string_view(block, static_cast<std::size_t>(read)), count);
            if (dropped.done() && used < static_cast<std::size_t>(read))
                reader_unread(*reader, read - static_cast<int>(used));
        }
        ended = dropped.done();
    }
    info.keepConnection = ended && head.framing().persistent(info.statusCode) && nothing_buffered();
    info.pipelining = info.keepConnection && head.framing().http11_reply();
}

} // namespace

int receive_response(FetchContext& fetch, ResponseInfo& info, ReceivedBody& body)
{
    ReplyReader reply(fetch, info, body);
    const int result = reply.run();
    reply.hand_on();
    return result;
}

int keep_received_body(FetchContext& fetch, ResponseInfo& info, ReceivedBody& body)
{
    if (!body.waiting())
        return RESPONSE_READ;
    // The whole copy replaces the old one in one step: a reader of the name
    // sees either copy complete with its attributes.
    if (renameat(body.folder.get(), body.temporary.c_str(), body.folder.get(), body.leaf.c_str())
        != 0) {
        body.discard();
        return file_failed(fetch, info);
    }
    body.temporary.clear();
    const std::int64_t total = body.bytes;
    if (total > 0 && body.seconds > 0.0) {
        const auto rate = static_cast<long long>(static_cast<double>(total) / body.seconds);
        char text[96];
        std::snprintf(
            text, sizeof text, "OK (%lld bytes, %lld cps)", static_cast<long long>(total), rate);
        send_item_text(fetch, text);
        log_write(fetch.log, LOG_INFO, "%lld Bytes received (%lld cps).",
            static_cast<long long>(total), rate);
    } else {
        send_item_text(fetch, "OK");
        log_write(fetch.log, LOG_INFO, "%lld Bytes received.", static_cast<long long>(total));
    }
    info.contentLength = total;
    return RESPONSE_READ;
}

int read_response(FetchContext& fetch, ResponseInfo& info)
{
    ReceivedBody body;
    const int result = receive_response(fetch, info, body);
    return result == RESPONSE_READ ? keep_received_body(fetch, info, body) : result;
}

} // namespace tamrix
