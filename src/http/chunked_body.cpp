// Size lines and line ends go a byte at a time through the states; chunk data
// and trailer lines, the only parts that can be long, are taken in runs, so a
// large body costs one sink call per piece and a large trailer one memchr.
#include "http/chunked_body.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tamrix {

namespace {

constexpr std::uint8_t C_HEX = 0x01;
constexpr std::uint8_t C_TCHAR = 0x02; // may be part of a token (RFC 9110 section 5.6.2)
constexpr std::uint8_t C_QDTEXT = 0x04; // may stand unescaped in a quoted string
constexpr std::uint8_t C_ESCAPABLE = 0x08; // may follow '\' in a quoted string
constexpr std::uint8_t C_BLANK = 0x10; // SP and HTAB: the BWS around ';' and '='

constexpr std::string_view TCHAR_MARKS = "!#$%&'*+-.^_`|~";

constexpr std::array<std::uint8_t, 256> make_classes()
{
    std::array<std::uint8_t, 256> table {};
    for (int c = 0; c < 256; ++c) {
        std::uint8_t k = 0;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        const bool visible = c >= 0x21 && c <= 0x7E;
        const bool blank = c == ' ' || c == '\t';
        if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
            k |= C_HEX;
        if (letter || digit || TCHAR_MARKS.find(static_cast<char>(c)) != std::string_view::npos)
            k |= C_TCHAR;
        if (blank || c >= 0x80 || (visible && c != '"' && c != '\\'))
            k |= C_QDTEXT;
        if (blank || visible || c >= 0x80)
            k |= C_ESCAPABLE;
        if (blank)
            k |= C_BLANK;
        table[static_cast<std::size_t>(c)] = k;
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> CLASSES = make_classes();

constexpr bool is(unsigned char c, std::uint8_t kind)
{
    return (CLASSES[c] & kind) != 0;
}

constexpr unsigned hex_value(unsigned char c)
{
    if (c <= '9')
        return c - unsigned { '0' };
    return (c | 0x20u) - unsigned { 'a' } + 10;
}

} // namespace

std::size_t ChunkedDecoder::feed(std::string_view input, BodySink sink)
{
    std::size_t at = 0;
    while (at < input.size() && state != State::DONE && state != State::FAILED) {
        const std::size_t available = input.size() - at;
        if (state == State::DATA) {
            std::size_t run = available;
            if (remaining < run)
                run = remaining;
            const std::string_view piece = input.substr(at, run);
            at += run;
            remaining -= run;
            if (remaining == 0)
                state = State::DATA_END;
            if (!sink(piece))
                fail(ChunkedError::SINK_REFUSED);
            continue;
        }
        if (state == State::TRAILER_LINE) {
            // Up to the line's CR or LF, which the states then check, and
            // never further than one byte past the limit.
            const std::size_t room = MAX_TRAILER_BYTES - trailerBytes;
            const char* from = input.data() + at;
            std::size_t run = std::min(available, room + 1);
            if (const void* lf = std::memchr(from, '\n', run))
                run = static_cast<std::size_t>(static_cast<const char*>(lf) - from);
            if (const void* cr = std::memchr(from, '\r', run))
                run = static_cast<std::size_t>(static_cast<const char*>(cr) - from);
            if (run > room) {
                at += run;
                fail(ChunkedError::TRAILER_TOO_LARGE);
                continue;
            }
            if (run > 0) {
                trailerBytes += run;
                at += run;
                continue;
            }
        }
        step(static_cast<unsigned char>(input[at]));
        ++at;
    }
    return at;
}

void ChunkedDecoder::step(unsigned char c)
{
    switch (state) {
    case State::SIZE_LF:
        if (c != '\n')
            return fail(ChunkedError::MALFORMED_SIZE_LINE);
        return end_size_line();
    case State::DATA_END:
        // No bare LF here: a size one too large would then pass with the CR
        // taken for data.
        if (c != '\r')
            return fail(ChunkedError::MISSING_DATA_END);
        state = State::DATA_LF;
        return;
    case State::DATA_LF:
        if (c != '\n')
            return fail(ChunkedError::MISSING_DATA_END);
        state = State::SIZE_START;
        size = 0;
        digits = 0;
        lineLength = 0;
        return;
    case State::TRAILER_START:
        if (c == '\r') {
            state = State::FINAL_LF;
            return;
        }
        if (c == '\n') {
            state = State::DONE;
            return;
        }
        if (count_trailer(1))
            state = State::TRAILER_LINE;
        return;
    case State::TRAILER_LINE:
        if (!count_trailer(1))
            return;
        if (c == '\r')
            state = State::TRAILER_LF;
        else if (c == '\n')
            state = State::TRAILER_START;
        return;
    case State::TRAILER_LF:
        if (c != '\n')
            return fail(ChunkedError::MALFORMED_TRAILER);
        if (count_trailer(1))
            state = State::TRAILER_START;
        return;
    case State::FINAL_LF:
        if (c != '\n')
            return fail(ChunkedError::MALFORMED_TRAILER);
        state = State::DONE;
        return;
    case State::DATA:
    case State::DONE:
    case State::FAILED:
        return; // feed handles these
    default:
        return step_size_line(c);
    }
}

void ChunkedDecoder::step_size_line(unsigned char c)
{
    if (c == '\r' || c == '\n') {
        // The line may end after the size, a name, a value or blanks, not
        // inside a quoted string nor right after ';' or '='.
        switch (state) {
        case State::SIZE:
        case State::SIZE_BLANK:
        case State::EXT_NAME:
        case State::EXT_AFTER_NAME:
        case State::EXT_TOKEN:
        case State::EXT_AFTER_VALUE:
            break;
        default:
            return fail(ChunkedError::MALFORMED_SIZE_LINE);
        }
        if (c == '\r') {
            state = State::SIZE_LF;
            return;
        }
        return end_size_line();
    }
    if (++lineLength > MAX_CHUNK_LINE)
        return fail(ChunkedError::LINE_TOO_LONG);

    const bool blank = is(c, C_BLANK);
    switch (state) {
    case State::SIZE_START:
        if (!is(c, C_HEX))
            return fail(ChunkedError::MALFORMED_SIZE_LINE);
        state = State::SIZE;
        return add_digit(hex_value(c));
    case State::SIZE:
        if (is(c, C_HEX))
            return add_digit(hex_value(c));
        [[fallthrough]];
    case State::SIZE_BLANK:
        if (blank)
            state = State::SIZE_BLANK;
        else if (c == ';')
            state = State::EXT_NAME_START;
        else
            fail(ChunkedError::MALFORMED_SIZE_LINE);
        return;
    case State::EXT_NAME_START:
        if (is(c, C_TCHAR))
            state = State::EXT_NAME;
        else if (!blank)
            fail(ChunkedError::MALFORMED_SIZE_LINE);
        return;
    case State::EXT_NAME:
        if (is(c, C_TCHAR))
            return;
        [[fallthrough]];
    case State::EXT_AFTER_NAME:
        if (blank)
            state = State::EXT_AFTER_NAME;
        else if (c == '=')
            state = State::EXT_VALUE_START;
        else if (c == ';')
            state = State::EXT_NAME_START;
        else
            fail(ChunkedError::MALFORMED_SIZE_LINE);
        return;
    case State::EXT_VALUE_START:
        if (c == '"')
            state = State::EXT_QUOTED;
        else if (is(c, C_TCHAR))
            state = State::EXT_TOKEN;
        else if (!blank)
            fail(ChunkedError::MALFORMED_SIZE_LINE);
        return;
    case State::EXT_TOKEN:
        if (is(c, C_TCHAR))
            return;
        [[fallthrough]];
    case State::EXT_AFTER_VALUE:
        if (blank)
            state = State::EXT_AFTER_VALUE;
        else if (c == ';')
            state = State::EXT_NAME_START;
        else
            fail(ChunkedError::MALFORMED_SIZE_LINE);
        return;
    case State::EXT_QUOTED:
        if (c == '"')
            state = State::EXT_AFTER_VALUE;
        else if (c == '\\')
            state = State::EXT_QUOTED_ESCAPE;
        else if (!is(c, C_QDTEXT))
            fail(ChunkedError::MALFORMED_SIZE_LINE);
        return;
    case State::EXT_QUOTED_ESCAPE:
        if (is(c, C_ESCAPABLE))
            state = State::EXT_QUOTED;
        else
            fail(ChunkedError::MALFORMED_SIZE_LINE);
        return;
    default:
        return;
    }
}

void ChunkedDecoder::add_digit(unsigned fromHex)
{
    // Leading zeros carry no value, so any number of them is allowed (the
    // line limit still bounds them).
    if (digits == 0 && fromHex == 0)
        return;
    if (++digits > MAX_CHUNK_SIZE_DIGITS)
        return fail(ChunkedError::SIZE_TOO_LARGE);
    size = (size << 4) | fromHex;
}

void ChunkedDecoder::end_size_line()
{
    if (size == 0) {
        state = State::TRAILER_START;
        trailerBytes = 0;
        return;
    }
    remaining = size;
    state = State::DATA;
}

bool ChunkedDecoder::count_trailer(std::size_t bytes)
{
    if (bytes > MAX_TRAILER_BYTES - trailerBytes) {
        fail(ChunkedError::TRAILER_TOO_LARGE);
        return false;
    }
    trailerBytes += bytes;
    return true;
}

void ChunkedDecoder::fail(ChunkedError reason)
{
    state = State::FAILED;
    why = reason;
}

} // namespace tamrix
