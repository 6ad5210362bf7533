#include "http/socket_reader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <poll.h>
#include <sys/socket.h>

#include "base/connection_slot.h"
#include "base/transport.h"

namespace tamrix {

namespace {

// Waits until the socket has something to read or the deadline passes.
// False (errno ETIMEDOUT) when the deadline came first.
bool wait_until_deadline(const SocketReader& reader)
{
    using Clock = std::chrono::steady_clock;
    for (;;) {
        const auto left
            = std::chrono::ceil<std::chrono::milliseconds>(reader.deadline - Clock::now());
        if (left.count() <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd ready { reader.socket, POLLIN, 0 };
        const int found
            = poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
        if (found > 0)
            return true;
        if (found < 0 && errno != EINTR)
            return true; // the receive reports the socket's trouble
    }
}

// Receives once into the empty buffer. False when the stream ended or failed.
bool refill(SocketReader& reader)
{
    if (reader.eof || reader.error)
        return false;
    if (reader.position < reader.count)
        return true;
    ssize_t received = 0;
    const bool buffered = reader.transport && reader.transport->has_buffered_bytes();
    if (reader.deadline != std::chrono::steady_clock::time_point::max() && !buffered
        && !wait_until_deadline(reader)) {
        received = -1;
    } else if (reader.transport) {
        do {
            received = reader.transport->receive(reader.buffer.data(), reader.buffer.size());
        } while (received < 0 && errno == EINTR);
    } else {
        do {
            received = recv(reader.socket, reader.buffer.data(), reader.buffer.size(), 0);
        } while (received < 0 && errno == EINTR);
    }
    // A TLS session reports the shutdown as its own failure.
    if ((received >= 0 || reader.transport) && reader.abortSource
        && reader.abortSource->aborted()) {
        // Stop or Skip shut the connection down: whatever the receive gave,
        // the item is given up as a failed receive, never as a complete one.
        errno = ECONNABORTED;
        received = -1;
    }
    if (received < 0) {
        reader.error = true;
        reader.errorNumber = errno;
        return false;
    }
    if (received == 0) {
        reader.eof = true;
        return false;
    }
    reader.count = static_cast<std::int32_t>(received);
    reader.position = 0;
    reader.received += static_cast<std::uint64_t>(received);
    return true;
}

} // namespace

std::unique_ptr<SocketReader> reader_create(
    int socket, const ConnectionSlot* abortSource, Transport* transport)
{
    std::unique_ptr<SocketReader> reader;
    try {
        reader = std::make_unique<SocketReader>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    reader->socket = socket;
    reader->abortSource = abortSource;
    reader->transport = transport;
    return reader;
}

int reader_at_end(const SocketReader& reader)
{
    return reader.eof || reader.error ? 1 : 0;
}

int reader_failed(const SocketReader& reader)
{
    return reader.error ? 1 : 0;
}

int reader_get_byte(SocketReader& reader)
{
    if (!refill(reader))
        return -1;
    return static_cast<unsigned char>(reader.buffer[static_cast<std::size_t>(reader.position++)]);
}

int reader_read_block(SocketReader& reader, char* dst, int max)
{
    if (!refill(reader))
        return -1;
    const int taken = std::min(max, reader.count - reader.position);
    std::memcpy(dst, reader.buffer.data() + reader.position, static_cast<std::size_t>(taken));
    reader.position += taken;
    return taken;
}

void reader_preload(SocketReader& reader, std::string_view bytes)
{
    const std::size_t size = std::min(bytes.size(), reader.buffer.size());
    std::memcpy(reader.buffer.data(), bytes.data(), size);
    reader.count = static_cast<std::int32_t>(size);
    reader.position = 0;
    reader.received += size;
}

void reader_unread(SocketReader& reader, int count)
{
    reader.position -= std::clamp(count, 0, reader.position);
}

std::string reader_take_buffered(SocketReader& reader)
{
    std::string rest(reader.buffer.data() + reader.position,
        static_cast<std::size_t>(reader.count - reader.position));
    reader.position = reader.count;
    return rest;
}

std::uint64_t reader_bytes_taken(const SocketReader& reader)
{
    return reader.received - static_cast<std::uint64_t>(reader.count - reader.position);
}

char* reader_read_line(SocketReader& reader, char* buf, int size)
{
    if (size <= 1) {
        if (size == 1)
            buf[0] = '\0';
        return buf;
    }
    int stored = 0;
    while (stored < size - 1) {
        const int c = reader_get_byte(reader);
        if (c < 0) {
            if (reader.error || stored == 0)
                return nullptr;
            break;
        }
        if (c == 0 || c == '\n')
            break;
        if (c == '\r') {
            reader_get_byte(reader);
            break;
        }
        buf[stored++] = static_cast<char>(c);
    }
    buf[stored] = '\0';
    return buf;
}

} // namespace tamrix
