// The tunnel through the run's HTTP proxy that an https URL is fetched
// over: CONNECT, then TLS to the origin inside it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/url.h"
#include "http/fetch_context.h"

namespace tamrix {

// A proxy's answer to CONNECT longer than this is given up.
inline constexpr std::size_t MAX_TUNNEL_REPLY_BYTES = std::size_t { 16 } * 1024;

enum class TunnelAnswer { COMPLETE, FAILED, TOO_LONG };

// Reads a proxy's answer to CONNECT up to its empty line, never further (the
// TLS bytes behind it are the handshake's), one byte at a time through
// receive (as recv gives it); statusLine gets its first line. FAILED with
// errno set when a receive failed or the stream ended (ECONNRESET) first;
// TOO_LONG past MAX_TUNNEL_REPLY_BYTES.
TunnelAnswer read_tunnel_answer(
    const std::function<ssize_t(char&)>& receive, std::string& statusLine);

// "HTTP/1.x 2xx ...": a proxy's status line that opens the tunnel asked for.
bool grants_tunnel(std::string_view statusLine);

// Worker: over the fetch's connection, which is connected to the proxy, asks
// for a tunnel to parts' host and port and reads the proxy's answer up to
// its empty line, never further (the TLS bytes behind it are the
// handshake's). 0 when the proxy answered 2xx. Otherwise the entry is
// ENTRY_FAILED, the item text and a log line say why (the proxy's status
// line when it refused), and 1 is the result; the caller closes the
// connection.
int open_proxy_tunnel(FetchContext& fetch, const UrlParts& parts);

} // namespace tamrix
