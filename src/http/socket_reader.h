// SocketReader: an 8192-byte receive buffer over a connected socket, read by
// bytes, blocks and lines; used for replies by the run and for requests by
// the proxy.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tamrix {

class ConnectionSlot;
class Transport;

inline constexpr std::size_t SOCKET_BUFFER_SIZE = 8192;

// One per connection, used by one thread. Once eof or error is set it stays
// set and every later read gives its end result without receiving again.
struct SocketReader {
    int socket = -1; // never closed by the reader
    std::array<char, SOCKET_BUFFER_SIZE> buffer {};
    std::int32_t count = 0; // valid bytes in buffer
    std::int32_t position = 0; // next unread byte
    std::uint64_t received = 0; // bytes received in all, buffered ones included
    bool eof = false; // the peer closed the connection
    bool error = false; // a receive failed
    int errorNumber = 0; // errno of the failed receive, for the log
    // When set: a receive that ends on a connection this slot aborted counts
    // as failed, not as the peer's close (Stop and Skip shut it down).
    const ConnectionSlot* abortSource = nullptr;
    // When set, receives go through it (a TLS session over socket) instead
    // of the socket itself.
    Transport* transport = nullptr;
    // A receive that has heard nothing by this time fails with ETIMEDOUT,
    // however the bytes before it trickled in. max(): no deadline.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// A new reader over socket (through transport, when given); null when
// memory is short. Dropping it (reset()) leaves the socket open.
std::unique_ptr<SocketReader> reader_create(
    int socket, const ConnectionSlot* abortSource = nullptr, Transport* transport = nullptr);

// 1 when eof or error is set, else 0.
int reader_at_end(const SocketReader& reader);

// 1 when error is set, else 0.
int reader_failed(const SocketReader& reader);

// The next byte (0-255), or -1 at the end of the stream or after a failure.
int reader_get_byte(SocketReader& reader);

// Copies up to max bytes (at least 1) of what is buffered, receiving once when
// nothing is; -1 at the end of the stream or after a failure.
int reader_read_block(SocketReader& reader, char* dst, int max);

// Puts bytes (at most SOCKET_BUFFER_SIZE; more are dropped) into the empty
// buffer as if just received: the start of a reply read with the one before
// it on the same connection.
void reader_preload(SocketReader& reader, std::string_view bytes);

// Gives the last count bytes handed out by a read back to the buffer, for
// the next read; count must not pass what that read took.
void reader_unread(SocketReader& reader, int count);

// The bytes buffered and not yet read; the buffer is empty afterwards.
std::string reader_take_buffered(SocketReader& reader);

// The bytes handed out by the reads so far, line ends and dropped bytes included.
std::uint64_t reader_bytes_taken(const SocketReader& reader);

// One line of at most size - 1 characters into buf, terminated, without its
// line end: LF ends it, CR ends it and swallows the next byte whatever it is,
// NUL ends it (not stored). A longer line comes in pieces. Returns buf, or
// null when no line can be had: after a failure, or at the end of the stream
// before any byte. With size 1 or less an empty line is returned at once.
char* reader_read_line(SocketReader& reader, char* buf, int size);

} // namespace tamrix
