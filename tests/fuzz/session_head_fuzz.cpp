// Whatever a client sends inside an intercepted session, the heads read from
// it stay within their limits, the URL a request names is one line on the
// session's own host, and the lines passed on never carry a hop-by-hop field.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <sys/socket.h>

#include "base/unique_fd.h"
#include "proxy/session_head.h"
#include "settings/ascii_case.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text)
{
    std::fprintf(stderr, "%s\n  text: %.*s\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

// The name of each line of lines, as the session reads it.
template<typename Check> void each_name(std::string_view lines, Check check)
{
    while (!lines.empty()) {
        const std::size_t end = lines.find("\r\n");
        if (end == std::string_view::npos)
            fail("a passed-on line without its line end", lines);
        std::string_view name = lines.substr(0, std::min(lines.find(':'), end));
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
            name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        check(name);
        lines.remove_prefix(end + 2);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return 0;
    const tamrix::UniqueFd ours(ends[0]);
    {
        const tamrix::UniqueFd theirs(ends[1]);
        // What does not fit the socket's buffer is not sent: the reader must
        // never wait on a peer that has more to say.
        (void)send(theirs.get(), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    const std::unique_ptr<tamrix::SocketReader> reader = tamrix::reader_create(ours.get());
    if (!reader)
        return 0;
    tamrix::ProxyLineBuffer line {};
    tamrix::SessionRequest request;
    for (int count = 0; count < 64; ++count) {
        if (tamrix::read_session_request(*reader, line, request) != tamrix::RequestRead::REQUEST)
            break;
        if (request.lines.size() > tamrix::MAX_SESSION_HEAD_BYTES)
            fail("a head past its limit", request.lines);
        if (request.method.empty() || request.method.find(' ') != std::string::npos)
            fail("a method with a blank, or none", request.method);
        const std::optional<std::string> url
            = tamrix::https_request_line(request, "site.test", 8443);
        if (url) {
            const std::string start = request.method + " https://site.test:8443/";
            if (!url->starts_with(start))
                fail("the URL names another server", *url);
            if (url->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
                fail("the URL line holds a line end", *url);
        }
        const std::string passed
            = tamrix::without_fields(request.lines, tamrix::REQUEST_HOP_FIELDS);
        each_name(passed, [&passed](std::string_view name) {
            for (const std::string_view dropped : tamrix::REQUEST_HOP_FIELDS) {
                if (tamrix::equals_ignore_case(name, dropped))
                    fail("a hop-by-hop line passed on", passed);
            }
        });
        // The body stays in the stream; read past it as the session does.
        char body[4096];
        for (std::uint64_t left = request.fields.contentLength.value_or(0); left > 0;) {
            const int got = tamrix::reader_read_block(
                *reader, body, static_cast<int>(std::min<std::uint64_t>(left, sizeof body)));
            if (got <= 0)
                break;
            left -= static_cast<std::uint64_t>(got);
        }
    }
    return 0;
}
