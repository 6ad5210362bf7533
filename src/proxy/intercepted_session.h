// A CONNECT the proxy answers itself: to a host that has stored copies, while
// interception is on. The proxy ends the browser's TLS with a certificate
// for that host from its own authority, then answers request after request
// inside the session as it answers plain ones: the filter list, the stored
// copy, or the origin over checked TLS.
#pragma once

#include "http/socket_reader.h"
#include "proxy/head_readers.h"
#include "proxy/line_buffer.h"
#include "proxy/request_settings.h"
#include "proxy/tunnel.h"

namespace tamrix {

// Whether a CONNECT to target, past the filter and port checks, is answered
// by intercept_connect: interception is on and the host has stored copies.
bool intercepts(const ProxyRequestSettings& settings, const TunnelTarget& target);

// Handles the rest of a connection whose CONNECT request line (in line) names
// target: reads its header lines under the head deadline, answers
// TUNNEL_ESTABLISHED and runs the TLS handshake by settings.headTimeout.
// Then each request is read under a head deadline of its own (from the end of
// the answer before) and answered:
// - a GET or HEAD whose https URL the filter list matches gets the 403 page;
// - one with a stored copy gets it, with "HTTP/1.1 200 Local file served",
//   its Content-Length and stored headers;
// - any other is forwarded (forward_in_session).
// The connection is kept for the next request while the client wants it and
// each answer's length is known; the 403 and 504 pages end it. A client that
// sends bytes before the tunnel is granted, or a head that is malformed (504,
// "No HTTP URL"), ends it too. The listener may cut it off while it waits
// for a head or relays (head). Closes nothing of the client's but the TLS
// session.
void intercept_connect(const ProxyRequestSettings& settings, SocketReader& reader,
    ProxyLineBuffer& line, const TunnelTarget& target, HeadReaders::Entry* head);

} // namespace tamrix
