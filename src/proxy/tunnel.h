// CONNECT tunnels: a client asks for a plain TCP connection to host:port (an
// HTTPS site, mostly) and the proxy relays the bytes both ways, unread and
// unstored, either to that host itself or through the upstream proxy.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/socket_reader.h"
#include "proxy/forward.h"
#include "proxy/head_readers.h"
#include "proxy/line_buffer.h"
#include "proxy/request_settings.h"

namespace tamrix {

// The method that opens a tunnel, in any letter case.
inline constexpr std::string_view CONNECT_METHOD = "CONNECT";

// Blanks that separate the words of a CONNECT request line. A line that one
// reader splits otherwise than another could reach an upstream proxy as a
// tunnel nobody checked, so every common spelling is read.
inline constexpr std::string_view CONNECT_BLANKS = " \t\v\f\r";

// Once the client has ended its sending half, a tunnel whose server sends
// nothing for this long ends: a client that has gone cannot be told from one
// that waits for the answer, and a server that answers at all does so sooner.
inline constexpr std::chrono::seconds TUNNEL_CLIENT_GONE_GRACE { 60 };

// What the client gets once the proxy itself has reached the target.
inline constexpr std::string_view TUNNEL_ESTABLISHED
    = "HTTP/1.0 200 Connection established\r\n\r\n";

struct TunnelTarget {
    char host[MAX_FORWARD_HOST_LENGTH + 1] = {};
    std::uint16_t port = 0;
};

// True when the method of the request line (its first word, behind any
// CONNECT_BLANKS) is CONNECT_METHOD in any letter case.
bool is_connect_request(std::string_view requestLine);

// The target of a CONNECT request line, in the authority form "host:port"
// (RFC 9110 section 9.3.6) behind the method and any further blanks, ended by
// a blank or the end of the line. An IPv6 literal host ("[0:0::1]:443") is
// kept in brackets and in canonical form ("[::1]"). False, with target
// unchanged, when the line is no is_connect_request, the host is empty,
// longer than MAX_FORWARD_HOST_LENGTH or holds anything but letters, digits,
// '.', '-' and '_' (a literal: is no IPv6 address, a zone id included), or
// the port is missing or not a decimal number from 1 to 65535.
bool take_tunnel_target(std::string_view requestLine, TunnelTarget& target);

// The request line that asks an upstream proxy for the tunnel to target:
// "CONNECT host:port", then one blank and the rest of requestLine behind its
// target (the protocol version), when there is any. A usual line comes out
// as it went in.
std::string upstream_connect_line(std::string_view requestLine, const TunnelTarget& target);

// Handles the rest of a connection whose request line (in line) is an
// is_connect_request. Refuses a target it cannot read (504, "No HTTP URL"), one
// the filter list matches (403), one on a port outside the tunnel port list
// (504, "Port not allowed for tunnels"), and one that reaches the proxy's own
// listener (504, loop). Without an upstream proxy the client's header lines
// are read and dropped, the target is connected and the client gets
// TUNNEL_ESTABLISHED; with one, the upstream_connect_line and the header
// lines as they came go there, and its answer, whatever it is, reaches the client unchanged.
// Then bytes flow both ways, the ones the client sent behind its head first,
// until both sides have ended, RELAY_IDLE_TIMEOUT passes without a byte, or
// the client has ended and TUNNEL_CLIENT_GONE_GRACE passes without a byte
// from the server; meanwhile the listener may cut the tunnel off (head).
// The head is read as forward_request reads it (reader.deadline, head); a
// client given up while it is read gets no answer. Closes its own outgoing
// socket, not the client's. Runs on the connection's thread.
void tunnel_request(const ProxyRequestSettings& settings, SocketReader& reader,
    ProxyLineBuffer& line, HeadReaders::Entry* head = nullptr);

} // namespace tamrix
