// Passing on a request read inside a TLS session the proxy ends itself, when
// no stored copy answers it: to the origin over TLS that is checked as a run
// checks it (directly, or through the upstream proxy's tunnel), and the
// origin's answer back into the session. A certificate the check refuses
// gives the client the 504 page with the reason, never the origin's content.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/transport.h"
#include "http/socket_reader.h"
#include "proxy/head_readers.h"
#include "proxy/line_buffer.h"
#include "proxy/origin_tls.h"
#include "proxy/request_settings.h"
#include "proxy/session_head.h"
#include "proxy/tunnel.h"

namespace tamrix {

// An origin that has not finished its TLS handshake by then is given up.
inline constexpr std::chrono::seconds ORIGIN_HANDSHAKE_TIMEOUT { 60 };

// The session side of a forwarded request.
struct SessionClient {
    Transport& session; // answers go here
    SocketReader& reader; // reads the session; a request's body follows its head
    const TunnelTarget& target; // the host and port of the CONNECT
    // The CONNECT's request line and header lines, for the upstream proxy's tunnel.
    std::string_view connectLine;
    std::string_view connectLines;
};

// Sends the request (its line, its header lines without the hop-by-hop ones
// and "Connection: close", its body of announced length) to the origin and
// passes the answer on: the status line and header lines with
// "Connection: keep-alive" or "Connection: close" instead of the origin's
// own, then the body. True when the answer had a known length, was passed
// on whole and the client may send its next request on the session; false
// when the session must end (the client then has its answer or the 504 page,
// or has gone). The listener may cut the connection off meanwhile (head).
bool forward_in_session(const ProxyRequestSettings& settings, const OriginTls& origins,
    SessionClient& client, const SessionRequest& request, ProxyLineBuffer& buffer,
    HeadReaders::Entry* head);

} // namespace tamrix
