// ChunkedDecoder: the body of an HTTP/1.1 reply sent with "Transfer-Encoding:
// chunked" (RFC 9112 section 7.1), decoded as its bytes arrive in pieces split
// anywhere, and ended exactly where the chunked body ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/body_sink.h"

namespace tamrix {

// A size line (the hex size and its extensions, without the line end) longer
// than this fails: extensions are skipped, never stored, but a peer must not
// keep the decoder reading one line for ever.
inline constexpr std::size_t MAX_CHUNK_LINE = 4096;

// The trailer section (every field line with its line end, the final empty
// line not counted) may be this long; one byte more fails.
inline constexpr std::size_t MAX_TRAILER_BYTES = std::size_t { 64 } * 1024;

// Significant hex digits of a chunk size (leading zeros not counted): 16
// fill 64 bits.
inline constexpr int MAX_CHUNK_SIZE_DIGITS = 16;

// Why a chunked body failed.
enum class ChunkedError : std::uint8_t {
    NONE,
    MALFORMED_SIZE_LINE, // not hex digits, then extensions and a line end
    SIZE_TOO_LARGE, // more than MAX_CHUNK_SIZE_DIGITS significant digits
    LINE_TOO_LONG, // a size line longer than MAX_CHUNK_LINE
    MISSING_DATA_END, // chunk data not followed by CR LF
    MALFORMED_TRAILER, // a CR in the trailer section not followed by LF
    TRAILER_TOO_LARGE, // a trailer section longer than MAX_TRAILER_BYTES
    SINK_REFUSED, // the sink returned false
};

// Accepted: chunk sizes in hex digits of either case, leading zeros allowed;
// extensions ";name", ";name=token" and ";name=\"quoted\"" with blanks (SP,
// HTAB) around ';' and '=', and blanks after the size; any trailer lines.
// Size lines, trailer lines and the final empty line end with CR LF or a bare
// LF (as common clients accept); a CR not followed by LF fails. Chunk data
// must be followed by CR LF exactly.
//
// Holds a few words of state and allocates nothing; not for use from two
// threads at once. The sink must not call back into the decoder that called
// it.
class ChunkedDecoder {
public:
    // Decodes what it can of input, handing chunk data to sink in runs as
    // long as the piece holds (never empty, never one call per byte).
    // Returns how many bytes of input it consumed: all of them, unless the
    // body ended (the bytes behind the final empty line belong to whatever
    // follows on the connection, and stay with the caller) or failed (the
    // count then takes in the byte that showed the fault, or the refused
    // piece). After done() or failed(), consumes nothing and calls no sink.
    std::size_t feed(std::string_view input, BodySink sink);

    // The last chunk, the trailer section and the final empty line are in.
    bool done() const { return state == State::DONE; }

    bool failed() const { return state == State::FAILED; }

    // NONE unless failed().
    ChunkedError error() const { return why; }

private:
    enum class State : std::uint8_t {
        SIZE_START, // first byte of a size line: a hex digit
        SIZE, // more hex digits
        SIZE_BLANK, // blanks after the size: ';' or the line end next
        EXT_NAME_START, // after ';': blanks, then a name
        EXT_NAME,
        EXT_AFTER_NAME, // blanks after a name: '=', ';' or the line end
        EXT_VALUE_START, // after '=': blanks, then a token or a quoted string
        EXT_TOKEN,
        EXT_QUOTED,
        EXT_QUOTED_ESCAPE, // after '\' in a quoted string
        EXT_AFTER_VALUE, // blanks after a value: ';' or the line end
        SIZE_LF, // CR of the size line: LF must follow
        DATA,
        DATA_END, // chunk data complete: CR must follow
        DATA_LF, // CR after the data: LF must follow
        TRAILER_START, // a trailer line or the final empty line
        TRAILER_LINE,
        TRAILER_LF, // CR in a trailer line: LF must follow
        FINAL_LF, // CR of the final empty line: LF must follow
        DONE,
        FAILED,
    };

    void step(unsigned char c);
    void step_size_line(unsigned char c);
    void add_digit(unsigned fromHex);
    void end_size_line();
    bool count_trailer(std::size_t bytes);
    void fail(ChunkedError reason);

    State state = State::SIZE_START;
    ChunkedError why = ChunkedError::NONE;
    std::uint64_t size = 0; // of the chunk whose size line is read
    std::uint64_t remaining = 0; // data bytes of the chunk still to come
    int digits = 0; // significant digits of size so far
    std::size_t lineLength = 0; // bytes of the size line so far
    std::size_t trailerBytes = 0;
};

} // namespace tamrix
