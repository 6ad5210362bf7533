// GzipDecoder: a reply body sent with "Content-Encoding: gzip" (RFC 9110
// section 8.4.1.3; the gzip file format of RFC 1952), inflated with zlib as
// its bytes arrive in pieces split anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/non_copyable.h"
#include "http/body_sink.h"

namespace tamrix {

// Decoded bytes go to the sink in pieces of at most this many. However far a
// small input inflates, each piece is a chance for the sink to refuse, so a
// caller with a size limit never waits on the decoder.
inline constexpr std::size_t GZIP_OUTPUT_BUFFER_SIZE = std::size_t { 16 } * 1024;

// Why a gzip body failed.
enum class GzipError : std::uint8_t {
    NONE,
    NO_MEMORY, // zlib could not allocate its state
    BAD_HEADER, // not a gzip member (also bytes behind a member that begin none)
    CORRUPT_DATA, // the compressed data cannot be inflated
    BAD_CHECKSUM, // the CRC-32 or length in a member's trailer disagrees
    TRUNCATED, // finish() came inside a member
    SINK_REFUSED, // the sink returned false
};

// A body may hold several gzip members one behind the other; their decoded
// bytes follow each other, as gzip -d writes them. Bytes handed to the sink
// are not checked until their member's trailer arrives: when the decoder
// fails, drop what it delivered.
//
// Movable, not copyable (zlib's state stays in one place on the heap; a
// decoder moved from is only fit to be destroyed or assigned to). Not for
// use from two threads at once; the sink must not call back into the decoder
// that called it.
class GzipDecoder : NonCopyable {
public:
    // Fails at once (NO_MEMORY) when zlib cannot set up.
    GzipDecoder();
    GzipDecoder(GzipDecoder&&) noexcept;
    GzipDecoder& operator=(GzipDecoder&&) noexcept;
    ~GzipDecoder();

    // Inflates all of input, handing the decoded bytes to sink in pieces of
    // at most GZIP_OUTPUT_BUFFER_SIZE (never empty). Every byte belongs to
    // the body: none is left over for the caller. Once failed(), does nothing.
    void feed(std::string_view input, BodySink sink);

    // The input has ended. True when it was complete: every member read to
    // its trailer, or no byte at all (an empty body, which browsers also take
    // for an empty document). Otherwise the decoder fails as TRUNCATED, unless
    // it had failed already, and finish() returns false.
    bool finish();

    // The bytes fed so far end with a complete member (more may follow).
    bool done() const { return state == State::MEMBER_END; }

    bool failed() const { return state == State::FAILED; }

    // NONE unless failed().
    GzipError error() const { return why; }

private:
    struct Inflater; // the z_stream, its header record and the output buffer

    enum class State : std::uint8_t {
        EMPTY, // nothing fed yet
        IN_MEMBER,
        MEMBER_END,
        FAILED,
    };

    void fail(GzipError reason);
    void fail_inflate(int code);

    std::unique_ptr<Inflater> inflater;
    State state = State::EMPTY;
    GzipError why = GzipError::NONE;
};

} // namespace tamrix
