#include "http/response_reader.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/unique_fd.h"
#include "http/connection.h"
#include "http/http_date.h"
#include "http/metadata.h"
#include "http/socket_error.h"
#include "http/socket_reader.h"
#include "http/stored_file.h"
#include "settings/ascii_case.h"
#include "settings/leading_decimal.h"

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

int file_failed(RetrievalJob& job, const ResponseInfo& info)
{
    fail_entry(job);
    send_item_text(job, "file creation error");
    log_write(job.log.get(), LOG_MAIN, "Can't create file '%s'!", info.localPath.c_str());
    return RESPONSE_RETRY;
}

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

private:
    static constexpr std::size_t WRITE_CHUNK = 64 * 1024;
    int file;
    std::unique_ptr<char[]> pending;
    std::size_t filled = 0;
};

// The steps of one reply, with the job's log and window at hand.
class ReplyReader {
public:
    ReplyReader(RetrievalJob& runJob, ResponseInfo& reply, ReceivedBody& received)
        : job(runJob)
        , info(reply)
        , log(runJob.log.get())
        , kept(received)
    { }

    int run();

private:
    int fail(const char* itemText, int result)
    {
        fail_entry(job);
        send_item_text(job, itemText);
        return result;
    }

    int receive_failed()
    {
        fail_entry(job);
        send_item_text(job, "receive error");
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

    int file_failed() { return tamrix::file_failed(job, info); }

    // Returns -1 to go on, or the result of the reply.
    int status_line(std::string_view line);
    int header_line(std::string_view line);
    int body();

    RetrievalJob& job;
    ResponseInfo& info;
    EventLog* log;
    ReceivedBody& kept;
    std::unique_ptr<SocketReader> reader;
    std::unique_ptr<char[]> buffer;
};

int ReplyReader::run()
{
    try {
        buffer = std::make_unique_for_overwrite<char[]>(HEADER_LINE_BUFFER_SIZE);
    } catch (const std::bad_alloc&) {
        buffer.reset();
    }
    reader = reader_create(job.connection.get(), &job.connection, job.connection.transport());
    if (!buffer || !reader) {
        fail("out of memory", 0);
        log_write(log, LOG_MAIN, "Dave, my memory is fading!");
        return RESPONSE_RETRY;
    }

    bool headerEnded = false;
    while (!reader_at_end(*reader)) {
        if (!reader_read_line(*reader, buffer.get(), static_cast<int>(HEADER_LINE_BUFFER_SIZE))) {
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
    if (info.statusCode != 200)
        return RESPONSE_READ;
    // Without the empty line the reply broke off: nothing of it is stored.
    if (!headerEnded)
        return header_cut();
    return body();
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
    if (info.statusCode != 200)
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
    switch (kind) {
    case HDR_CONTENT_TYPE:
        keep_text(info.contentType, value.substr(0, value.find(';')), MAX_CONTENT_TYPE_LENGTH);
        break;
    case HDR_CONTENT_LENGTH: {
        info.contentLength = leading_number<std::int64_t>(value);
        const Settings& settings = *job.settings;
        if ((settings.flags & OPT_MAX_SIZE)
            && settings.maxSize.load() < static_cast<std::uint64_t>(info.contentLength)) {
            if (job.currentEntry)
                job.currentEntry->state = ENTRY_SKIPPED;
            send_item_text(job, "too long");
            log_write(log, LOG_MAIN, "Item too large (%lld bytes), skipping",
                static_cast<long long>(info.contentLength));
            return RESPONSE_GIVE_UP;
        }
        job.status.itemSize = info.contentLength;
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
    const Settings& settings = *job.settings;
    const std::uint32_t started = millisecond_clock();
    job.status.itemBytes = 0;
    send_status(job);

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
    while (!reader_at_end(*reader)) {
        const int got = reader_read_block(
            *reader, writer->next_block(), static_cast<int>(HEADER_LINE_BUFFER_SIZE));
        if (got > 0) {
            if (!writer->commit(static_cast<std::size_t>(got))) {
                writeFailed = true;
                writeError = errno;
                break;
            }
            total += got;
            job.status.itemBytes = total;
            send_status(job);
        }
        if ((settings.flags & OPT_MAX_SIZE)
            && static_cast<std::uint64_t>(settings.maxSize.load())
                < static_cast<std::uint64_t>(total)) {
            send_item_text(job, "max. size reached");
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
    if (reader_failed(*reader))
        return receive_failed();
    if (info.contentLength != 0 && info.contentLength != total) {
        fail("incomplete", 0);
        log_write(log, LOG_MAIN,
            "Server said it'd send %lld bytes, but sent %lld bytes instead. Broken connection?",
            static_cast<long long>(info.contentLength), static_cast<long long>(total));
        return RESPONSE_RETRY;
    }

    // The new copy takes over what the old one knew and what this reply
    // says before it may replace the old one.
    if (!info.noStoredCopy)
        carry_attributes_over(folder, stored.leaf, file.get());
    store_response_metadata(info, job.currentUrl ? job.currentUrl : "", file.get());
    file.reset();
    kept.folder = std::move(stored.folder);
    kept.leaf = stored.leaf;
    kept.temporary = std::exchange(temporary, {});
    kept.bytes = total;
    kept.seconds = elapsed;
    return RESPONSE_READ;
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

int receive_response(RetrievalJob& job, ResponseInfo& info, ReceivedBody& body)
{
    ReplyReader reply(job, info, body);
    return reply.run();
}

int keep_received_body(RetrievalJob& job, ResponseInfo& info, ReceivedBody& body)
{
    if (!body.waiting())
        return RESPONSE_READ;
    // The whole copy replaces the old one in one step: a reader of the name
    // sees either copy complete with its attributes.
    if (renameat(body.folder.get(), body.temporary.c_str(), body.folder.get(), body.leaf.c_str())
        != 0) {
        body.discard();
        return file_failed(job, info);
    }
    body.temporary.clear();
    const std::int64_t total = body.bytes;
    if (total > 0 && body.seconds > 0.0) {
        const auto rate = static_cast<long long>(static_cast<double>(total) / body.seconds);
        char text[96];
        std::snprintf(
            text, sizeof text, "OK (%lld bytes, %lld cps)", static_cast<long long>(total), rate);
        send_item_text(job, text);
        log_write(job.log.get(), LOG_INFO, "%lld Bytes received (%lld cps).",
            static_cast<long long>(total), rate);
    } else {
        send_item_text(job, "OK");
        log_write(job.log.get(), LOG_INFO, "%lld Bytes received.", static_cast<long long>(total));
    }
    info.contentLength = total;
    return RESPONSE_READ;
}

int read_response(RetrievalJob& job, ResponseInfo& info)
{
    ReceivedBody body;
    const int result = receive_response(job, info, body);
    return result == RESPONSE_READ ? keep_received_body(job, info, body) : result;
}

} // namespace tamrix
