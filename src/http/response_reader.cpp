#include "http/response_reader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/connection_pool.h"
#include "base/unique_fd.h"
#include "http/chunked_body.h"
#include "http/connection.h"
#include "http/gzip_body.h"
#include "http/http_date.h"
#include "http/metadata.h"
#include "http/reply_framing.h"
#include "http/socket_error.h"
#include "http/socket_reader.h"
#include "http/stored_file.h"
#include "settings/ascii_case.h"
#include "settings/leading_decimal.h"
#include "settings/string_list.h"

namespace tamrix {

namespace {

constexpr std::string_view HEADER_NAMES[] = { "Content-Type", "Content-Length", "Date", "Expires",
    "Last-Modified", "Location", "Server" };

// A decimal number as the standard conversion reads it, saturated at the
// limits of T.
template<class T> T leading_number(std::string_view text)
{
    const LeadingDecimal number
        = read_leading_decimal(text, static_cast<std::uint64_t>(std::numeric_limits<T>::max()));
    const auto value = static_cast<T>(number.magnitude);
    return number.negative ? static_cast<T>(-value) : value;
}

// What follows the first blank and the blanks after it; empty without a blank.
std::string_view after_first_blank(std::string_view line)
{
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        return {};
    const std::size_t start = line.find_first_not_of(' ', blank);
    return start == std::string_view::npos ? std::string_view() : line.substr(start);
}

void keep_text(std::string& field, std::string_view value, std::size_t maxLength)
{
    field.assign(value.substr(0, maxLength));
}

std::uint32_t millisecond_clock()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// A new, empty file in folder under a name of its own, so that the stored
// copy stays whole until the body is complete.
UniqueFd create_temporary_in(int folder, std::string& name)
{
    static std::atomic<unsigned> counter { 0 };
    static const long pid = static_cast<long>(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".tamrix-%ld-%u-%u", pid, counter.fetch_add(1),
            millisecond_clock());
        name = suffix;
        UniqueFd file(openat(
            folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file.valid() || errno != EEXIST) {
            if (!file.valid())
                name.clear();
            return file;
        }
    }
    name.clear();
    return {};
}

// True when leaf in folder is a symbolic link: the copy's name leads elsewhere,
// and renaming over it would hide that instead of refusing it.
bool is_link(int folder, const std::string& leaf)
{
    struct stat info { };

    return fstatat(folder, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// The old copy's attributes go to the new file; a copy that is not a plain
// file (a folder, a link) gives none.
void carry_attributes_over(int folder, const std::string& leaf, int toFd)
{
    const UniqueFd old(
        openat(folder, leaf.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!old.valid())
        return;

    struct stat info { };

    if (fstat(old.get(), &info) == 0 && S_ISREG(info.st_mode))
        copy_stored_attributes(old.get(), toFd);
}

bool write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool lacks_room(int error)
{
    return error == ENOSPC || error == EDQUOT;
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
    int writeError = 0;
    bool cut = false; // the size limit was passed
    bool overrun = false; // bytes came behind the body's end
};

// Collects body blocks and writes them in large pieces: the blocks stay small
// for progress and the size limit, the file sees few write calls. Blocks are
// read straight into its buffer.
class BodyWriter {
public:
    explicit BodyWriter(int fd)
        : file(fd)
        , pending(std::make_unique_for_overwrite<char[]>(WRITE_CHUNK))
    { }

    // Where the next block goes; room for at least HEADER_LINE_BUFFER_SIZE bytes.
    char* next_block() { return pending.get() + filled; }

    // The block of size bytes at next_block() is complete.
    bool commit(std::size_t size)
    {
        filled += size;
        return filled + HEADER_LINE_BUFFER_SIZE <= WRITE_CHUNK || flush();
    }

    bool flush()
    {
        const bool written = write_all(file, pending.get(), filled);
        filled = 0;
        return written;
    }

    // Copies piece in, writing whenever the buffer fills.
    bool append(std::string_view piece)
    {
        while (!piece.empty()) {
            const std::size_t room = std::min(WRITE_CHUNK - filled, piece.size());
            std::memcpy(pending.get() + filled, piece.data(), room);
            filled += room;
            piece.remove_prefix(room);
            if (filled == WRITE_CHUNK && !flush())
                return false;
        }
        return true;
    }

private:
    static constexpr std::size_t WRITE_CHUNK = 64 * 1024;
    int file;
    std::unique_ptr<char[]> pending;
    std::size_t filled = 0;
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
    { }

    int run();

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
    // would not find it.
    bool nothing_buffered() const
    {
        return reader->position == reader->count
            && !(reader->transport && reader->transport->has_buffered_bytes());
    }

    // Returns -1 to go on, or the result of the reply.
    int read_head(bool& headerEnded);
    int status_line(std::string_view line);
    int header_line(std::string_view line);
    int body();
    void receive_framed(BodyWriter& writer, FramedBody& got);
    int check_framed(const FramedBody& got);
    void drop_body();

    FetchContext& fetch;
    ResponseInfo& info;
    EventLog* log;
    ReceivedBody& kept;
    std::unique_ptr<SocketReader> reader;
    std::unique_ptr<char[]> buffer;
    const bool keepAlive; // HTTP/1.1 on a connection that may be kept
    ReplyFraming framing; // keepAlive only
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
        if (keepAlive && headerEnded && info.statusCode >= 100 && info.statusCode < 200) {
            info = *before;
            framing = {};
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
    if (!starts_with_ignore_case(line, "HTTP/")) {
        fail("not a HTTP reply", 0);
        log_write(log, LOG_MAIN, "Shut her down, Scotty, she's sucking mud again!");
        return RESPONSE_GIVE_UP;
    }
    if (!starts_with_ignore_case(line, "HTTP/1.")) {
        fail("unsupported HTTP version", 0);
        log_write(log, LOG_MAIN, "Server uses unsupported protocol version!");
        return RESPONSE_GIVE_UP;
    }
    const std::string statusText(after_first_blank(line));
    info.statusCode = leading_number<std::int32_t>(statusText);
    const bool interim = keepAlive && info.statusCode >= 100 && info.statusCode < 200;
    if (keepAlive)
        framing.status_line(line);
    if (info.statusCode != 200 && !interim)
        log_write(log, LOG_INFO, "Server says: '%s'", statusText.c_str());
    if (info.statusCode >= 400)
        fail(statusText.c_str(), 0);
    return -1;
}

int ReplyReader::header_line(std::string_view line)
{
    std::string_view value;
    const int kind = classify_header(line, value);
    log_write(log, LOG_REPLIES, "%s", buffer.get());
    if (keepAlive)
        framing.header_line(line);
    switch (kind) {
    case HDR_CONTENT_TYPE:
        keep_text(info.contentType, value.substr(0, value.find(';')), MAX_CONTENT_TYPE_LENGTH);
        break;
    case HDR_CONTENT_LENGTH: {
        info.contentLength = leading_number<std::int64_t>(value);
        const Settings& settings = *fetch.settings;
        if ((settings.flags & OPT_MAX_SIZE)
            && settings.maxSize.load() < static_cast<std::uint64_t>(info.contentLength)) {
            set_item_state(fetch, ENTRY_SKIPPED);
            send_item_text(fetch, "too long");
            log_write(log, LOG_MAIN, "Item too large (%lld bytes), skipping",
                static_cast<long long>(info.contentLength));
            return RESPONSE_GIVE_UP;
        }
        fetch.itemSize = info.contentLength;
        break;
    }
    case HDR_DATE:
        keep_text(info.date, value, MAX_DATE_TEXT_LENGTH);
        break;
    case HDR_EXPIRES:
        keep_text(info.expires, value, MAX_DATE_TEXT_LENGTH);
        break;
    case HDR_LAST_MODIFIED:
        keep_text(info.lastModified, value, MAX_DATE_TEXT_LENGTH);
        parse_http_date(info.lastModified, info.lastModifiedDate, info.lastModifiedTime);
        break;
    case HDR_LOCATION:
        // A cut location would name another URL: one that does not fit is dropped.
        if (value.size() <= MAX_LOCATION_LENGTH)
            info.location.assign(value);
        else
            info.location.clear();
        break;
    default:
        break;
    }
    return -1;
}

int ReplyReader::body()
{
    const Settings& settings = *fetch.settings;
    const std::uint32_t started = millisecond_clock();
    fetch.itemBytes = 0;
    send_figures(fetch);

    // Everything below goes through the folder's descriptor, opened without
    // following links: a link under the data folder leads nowhere.
    StoredFolder stored = open_stored_folder(info, true);
    if (!stored.folder.valid()) {
        kept.noRoom = lacks_room(errno);
        return file_failed();
    }
    if (is_link(stored.folder.get(), stored.leaf))
        return file_failed();
    const int folder = stored.folder.get();
    std::string temporary;
    UniqueFd file = create_temporary_in(folder, temporary);
    if (!file.valid()) {
        kept.noRoom = lacks_room(errno);
        return file_failed();
    }

    // Whatever ends the reply without success, the partial body goes.
    struct RemoveUnlessKept {
        RemoveUnlessKept(int temporaryFolder, std::string& temporaryName)
            : folder(temporaryFolder)
            , name(temporaryName)
        { }

        RemoveUnlessKept(const RemoveUnlessKept&) = delete;
        RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
        RemoveUnlessKept(RemoveUnlessKept&&) = delete;
        RemoveUnlessKept& operator=(RemoveUnlessKept&&) = delete;

        ~RemoveUnlessKept()
        {
            if (!name.empty())
                unlinkat(folder, name.c_str(), 0);
        }

        int folder;
        std::string& name;
    } cleanup(folder, temporary);

    std::int64_t total = 0;
    bool writeFailed = false;
    int writeError = 0;
    std::optional<BodyWriter> writer;
    try {
        writer.emplace(file.get());
    } catch (const std::bad_alloc&) {
        fail("out of memory", 0);
        log_write(log, LOG_MAIN, "Dave, my memory is fading!");
        return RESPONSE_RETRY;
    }
    FramedBody framed;
    if (keepAlive) {
        receive_framed(*writer, framed);
        total = framed.received;
        writeFailed = framed.writeFailed;
        writeError = framed.writeError;
    }
    while (!keepAlive && !reader_at_end(*reader)) {
        const int got = reader_read_block(
            *reader, writer->next_block(), static_cast<int>(HEADER_LINE_BUFFER_SIZE));
        if (got > 0) {
            if (!writer->commit(static_cast<std::size_t>(got))) {
                writeFailed = true;
                writeError = errno;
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

    if (!writeFailed && !writer->flush()) {
        writeFailed = true;
        writeError = errno;
    }
    if (writeFailed) {
        kept.noRoom = lacks_room(writeError);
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

    // The new copy takes over what the old one knew and what this reply
    // says before it may replace the old one.
    if (!info.noStoredCopy)
        carry_attributes_over(folder, stored.leaf, file.get());
    store_response_metadata(info, fetch.url ? fetch.url : "", file.get());
    file.reset();
    kept.folder = std::move(stored.folder);
    kept.leaf = stored.leaf;
    kept.temporary = std::exchange(temporary, {});
    kept.bytes = total;
    kept.seconds = elapsed;
    return RESPONSE_READ;
}

// The body's bytes up to where its framing ends it, through the chunked and
// gzip decoders when the reply asks for them.
void ReplyReader::receive_framed(BodyWriter& writer, FramedBody& got)
{
    const Settings& settings = *fetch.settings;
    const BodyFraming how = framing.body(200);
    if (framing.gzip())
        gzip.emplace();
    const auto store = [&](std::string_view piece) {
        if (!writer.append(piece)) {
            got.writeFailed = true;
            got.writeError = errno;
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
    char block[HEADER_LINE_BUFFER_SIZE];
    for (;;) {
        std::size_t wanted = sizeof block;
        if (how == BodyFraming::LENGTH) {
            const std::uint64_t left = framing.length() - static_cast<std::uint64_t>(got.received);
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
            if (chunks.done() && used < piece.size())
                got.overrun = true;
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
    if (framing.body(200) == BodyFraming::CHUNKED) {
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
    info.keepConnection = framing.persistent(200) && !got.overrun && nothing_buffered();
    return -1;
}

// The body of a reply other than 200 is read and dropped when it is short,
// so that the connection can carry the next request.
void ReplyReader::drop_body()
{
    const BodyFraming how = framing.body(info.statusCode);
    char block[HEADER_LINE_BUFFER_SIZE];
    bool ended = how == BodyFraming::NONE;
    if (how == BodyFraming::LENGTH && framing.length() <= MAX_DRAINED_BODY) {
        std::uint64_t left = framing.length();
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
        bool overrun = false;
        while (!dropped.done() && !dropped.failed()) {
            const int read = reader_read_block(*reader, block, static_cast<int>(sizeof block));
            if (read <= 0)
                break;
            const std::size_t used
                = dropped.feed(std::string_view(block, static_cast<std::size_t>(read)), count);
            overrun = dropped.done() && used < static_cast<std::size_t>(read);
        }
        ended = dropped.done() && !overrun;
    }
    info.keepConnection = ended && framing.persistent(info.statusCode) && nothing_buffered();
}

} // namespace

int match_header_name(std::string_view line, std::string_view name)
{
    std::size_t i = 0;
    for (; i < line.size() && i < name.size(); ++i) {
        if (ascii_lower(line[i]) != ascii_lower(name[i]))
            return 0;
    }
    return i < line.size() && line[i] == ':' ? 1 : 0;
}

int classify_header(std::string_view line, std::string_view& value)
{
    for (int kind = HDR_CONTENT_TYPE; kind <= HDR_SERVER; ++kind) {
        if (match_header_name(line, HEADER_NAMES[kind])) {
            value = after_first_blank(line);
            if (value.empty())
                value = line.substr(line.size());
            return kind;
        }
    }
    return -1;
}

int receive_response(FetchContext& fetch, ResponseInfo& info, ReceivedBody& body)
{
    ReplyReader reply(fetch, info, body);
    return reply.run();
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
