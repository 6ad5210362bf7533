// Any head a server sends, read line by line as a kept connection reads it:
// nothing crashes, the kept texts stay within their limits, and the framing
// never keeps a connection whose body has no clear end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "http/reply_head.h"

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    tamrix::ResponseInfo info;
    // The first byte picks a size limit, so that both ways are covered.
    std::optional<std::uint64_t> limit;
    if (!input.empty()) {
        if (input.front() & 1)
            limit = static_cast<std::uint64_t>(static_cast<unsigned char>(input.front())) * 1000;
        input.remove_prefix(1);
    }
    tamrix::ReplyHead head(info, true, limit);
    const tamrix::ResponseInfo before = info;
    bool status = true;
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty()) {
            if (!head.interim())
                break;
            head.restart(before);
            status = true;
            continue;
        }
        const tamrix::HeadLine verdict = status ? head.status_line(line) : head.header_line(line);
        status = false;
        if (verdict != tamrix::HeadLine::GO_ON)
            return 0;
    }
    if (info.contentType.size() > tamrix::MAX_CONTENT_TYPE_LENGTH
        || info.date.size() > tamrix::MAX_DATE_TEXT_LENGTH
        || info.location.size() > tamrix::MAX_LOCATION_LENGTH)
        fail("a kept text passed its limit");
    const tamrix::ReplyFraming& framing = head.framing();
    const std::int32_t code = info.statusCode;
    if (framing.persistent(code) && framing.body(code) == tamrix::BodyFraming::UNTIL_CLOSE)
        fail("a connection kept after a body that ends with the close");
    if (limit && framing.body(code) == tamrix::BodyFraming::LENGTH && head.length_announced()
        && framing.length() > *limit && code == 200
        && static_cast<std::uint64_t>(info.contentLength) == framing.length())
        fail("a length above the limit went through");
    return 0;
}
