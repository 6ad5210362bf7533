// Whatever request line a client sends, the proxy's readings of it stay
// inside their buffers: the stored copy's name lies inside the data folder,
// the origin's host name is at most 199 characters, and the rewritten line is
// still one terminated line of the 8192-byte buffer. A CONNECT target reaches
// an upstream proxy as it was checked.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "proxy/filter.h"
#include "proxy/forward.h"
#include "proxy/line_buffer.h"
#include "proxy/stored_copy.h"
#include "proxy/tunnel.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view line)
{
    std::fprintf(stderr, "%s\n  line: %.*s\n", what, static_cast<int>(line.size()), line.data());
    std::abort();
}

const std::vector<tamrix::FilterEntry>& filters()
{
    static const std::vector<tamrix::FilterEntry> entries = {
        { tamrix::FILTER_PREFIX, "h/ads/" },
        { tamrix::FILTER_SUFFIX, ".gif" },
        { tamrix::FILTER_SUBSTRING, "banner" },
        { tamrix::FILTER_PREFIX, "" },
    };
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tamrix::ProxyLineBuffer line {};
    // As the connection reads it: at most 8191 characters, NUL-terminated,
    // and a NUL ends the line.
    const std::size_t length = std::min(size, line.size() - 1);
    std::memcpy(line.data(), data, length);
    line[length] = '\0';
    const std::string_view request(line.data());

    (void)tamrix::url_is_filtered(filters(), request);

    static const auto dataPath = std::make_shared<const std::string>("/data");
    std::string name;
    if (tamrix::stored_copy_path(dataPath, request, name) == 0) {
        if (name.size() > 260)
            fail("stored name longer than 260 characters", request);
        const std::string normal = std::filesystem::path(name).lexically_normal().string();
        if (normal.compare(0, 6, "/data/") != 0 || normal.size() <= 6)
            fail("stored name leaves the data folder", request);
    } else if (!name.empty()) {
        fail("a refused line must leave no name", request);
    }

    // A tunnel's target as checked is the one an upstream proxy is asked for.
    tamrix::TunnelTarget tunnel;
    if (tamrix::take_tunnel_target(request, tunnel)) {
        if (!tamrix::is_connect_request(request))
            fail("a target taken from a line that is no CONNECT", request);
        const std::string upstream = tamrix::upstream_connect_line(request, tunnel);
        tamrix::TunnelTarget again;
        if (!tamrix::take_tunnel_target(upstream, again)
            || std::string_view(again.host) != std::string_view(tunnel.host)
            || again.port != tunnel.port)
            fail("the upstream line names another target", request);
        if (!upstream.starts_with("CONNECT "))
            fail("the upstream line has another method", request);
    }

    const std::string before(request);
    tamrix::OriginTarget origin;
    if (tamrix::take_origin_target(line, origin)) {
        const std::size_t host = strnlen(origin.host, sizeof origin.host);
        if (host > tamrix::MAX_FORWARD_HOST_LENGTH)
            fail("host name not terminated within its buffer", before);
        if (strnlen(line.data(), line.size()) >= line.size())
            fail("rewritten line not terminated within the buffer", before);
        if (std::string_view(line.data()).size() > before.size())
            fail("rewritten line grew", before);
    } else if (before != line.data()) {
        fail("a refused line must stay as it was", before);
    }
    return 0;
}
