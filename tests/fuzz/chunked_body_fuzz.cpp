// However a chunked body is cut into pieces on its way in, the decoder gives
// the same body, the same ending and the same count of bytes it took; and it
// never takes more than it was given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/chunked_body.h"

namespace {

struct Outcome {
    std::string body;
    std::size_t consumed = 0;
    bool done = false;
    bool failed = false;
    tamrix::ChunkedError error = tamrix::ChunkedError::NONE;
};

[[noreturn]] void fail(const char* what, std::string_view input)
{
    std::fprintf(stderr, "%s\n  input (%zu bytes): %.*s\n", what, input.size(),
        static_cast<int>(input.size()), input.data());
    std::abort();
}

// Feeds input in pieces of at most step bytes (0: whole), as a connection
// would, until the decoder ends or the input runs out.
Outcome decode(std::string_view input, std::size_t step)
{
    Outcome outcome;
    tamrix::ChunkedDecoder decoder;
    const auto sink = [&outcome](std::string_view piece) {
        outcome.body.append(piece);
        return true;
    };
    std::size_t at = 0;
    while (at < input.size() && !decoder.done() && !decoder.failed()) {
        const std::size_t length
            = step == 0 ? input.size() - at : std::min(step, input.size() - at);
        const std::size_t taken = decoder.feed(input.substr(at, length), sink);
        if (taken > length)
            fail("took more than it was given", input);
        outcome.consumed += taken;
        if (taken < length && !decoder.done() && !decoder.failed())
            fail("left bytes behind without ending", input);
        at += length;
    }
    outcome.done = decoder.done();
    outcome.failed = decoder.failed();
    outcome.error = decoder.error();
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const Outcome whole = decode(input, 0);
    if (whole.done && whole.failed)
        fail("done and failed at once", input);
    if (whole.body.size() > input.size())
        fail("a body longer than its input", input);
    for (const std::size_t step : { std::size_t { 1 }, std::size_t { 2 }, std::size_t { 7 } }) {
        const Outcome pieces = decode(input, step);
        if (pieces.body != whole.body || pieces.done != whole.done || pieces.failed != whole.failed
            || pieces.error != whole.error || pieces.consumed != whole.consumed)
            fail("pieces decode otherwise than the whole", input);
    }
    return 0;
}
