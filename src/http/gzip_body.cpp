// zlib reads the gzip header and trailer itself (window bits 16 + MAX_WBITS)
// and stops at the end of each member; the decoder starts the next member
// over the same state, as gzip -d does with a file of several members.
#define ZLIB_CONST
#include "http/gzip_body.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <zlib.h>

#include "base/non_copyable.h"

namespace tamrix {

// Stays where it was made: zlib's state points back at the z_stream, and the
// stream at the header record.
struct GzipDecoder::Inflater : private NonMovable {
    Inflater() = default;

    ~Inflater()
    {
        if (ready)
            inflateEnd(&stream);
    }

    z_stream stream {};
    // Only its done flag is read: with no buffers given, zlib skips the
    // name, comment and extra field instead of storing them.
    gz_header header {};
    bool ready = false; // inflateInit2 succeeded: inflateEnd is owed
    std::array<unsigned char, GZIP_OUTPUT_BUFFER_SIZE> output {};
};

GzipDecoder::GzipDecoder()
    : inflater(std::make_unique<Inflater>())
{
    z_stream& stream = inflater->stream;
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        fail(GzipError::NO_MEMORY);
        return;
    }
    inflater->ready = true;
    inflateGetHeader(&stream, &inflater->header);
}

GzipDecoder::GzipDecoder(GzipDecoder&&) noexcept = default;

GzipDecoder& GzipDecoder::operator=(GzipDecoder&&) noexcept = default;

GzipDecoder::~GzipDecoder() = default;

void GzipDecoder::feed(std::string_view input, BodySink sink)
{
    if (!inflater || state == State::FAILED)
        return;
    z_stream& stream = inflater->stream;
    auto& output = inflater->output;
    // avail_in is 32 bits wide; a larger piece goes in slices.
    constexpr std::size_t MAX_SLICE = std::numeric_limits<uInt>::max();
    while (!input.empty()) {
        const std::size_t slice = std::min(input.size(), MAX_SLICE);
        stream.next_in = reinterpret_cast<const Bytef*>(input.data());
        stream.avail_in = static_cast<uInt>(slice);
        input.remove_prefix(slice);
        for (;;) {
            if (state == State::MEMBER_END) {
                if (stream.avail_in == 0)
                    break;
                // inflateReset forgets the header record, so it is given again.
                inflateReset(&stream);
                inflateGetHeader(&stream, &inflater->header);
            }
            state = State::IN_MEMBER;
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(output.size());
            const int code = inflate(&stream, Z_NO_FLUSH);
            const std::size_t produced = output.size() - stream.avail_out;
            if (produced > 0
                && !sink(std::string_view(reinterpret_cast<const char*>(output.data()), produced)))
                return fail(GzipError::SINK_REFUSED);
            if (code == Z_STREAM_END) {
                state = State::MEMBER_END;
                continue;
            }
            // Z_BUF_ERROR: no progress possible until more input comes.
            if (code == Z_BUF_ERROR)
                break;
            if (code != Z_OK)
                return fail_inflate(code);
            // With room left in the buffer, zlib has nothing more to give
            // for this input.
            if (stream.avail_in == 0 && stream.avail_out > 0)
                break;
        }
    }
}

bool GzipDecoder::finish()
{
    if (state == State::EMPTY || state == State::MEMBER_END)
        return true;
    if (state != State::FAILED)
        fail(GzipError::TRUNCATED);
    return false;
}

void GzipDecoder::fail(GzipError reason)
{
    state = State::FAILED;
    why = reason;
}

void GzipDecoder::fail_inflate(int code)
{
    if (code == Z_MEM_ERROR)
        return fail(GzipError::NO_MEMORY);
    if (inflater->header.done != 1)
        return fail(GzipError::BAD_HEADER);
    // zlib tells the trailer's checks from broken data only by its message.
    const char* message = inflater->stream.msg;
    if (message
        && (std::strcmp(message, "incorrect data check") == 0
            || std::strcmp(message, "incorrect length check") == 0))
        return fail(GzipError::BAD_CHECKSUM);
    fail(GzipError::CORRUPT_DATA);
}

} // namespace tamrix
