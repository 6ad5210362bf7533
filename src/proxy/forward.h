// Passing a request on that the stored copies cannot answer: to the upstream
// proxy of the settings, or to the origin server named in the URL. The
// request line, the client's header lines and a body of announced length go
// out; the answer comes back to the client byte for byte, unparsed, until the
// server closes. Nothing is stored.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "base/unique_fd.h"
#include "http/socket_reader.h"
#include "proxy/head_readers.h"
#include "proxy/line_buffer.h"
#include "proxy/request_settings.h"

namespace tamrix {

// Longest host name taken from a request target; a longer one is cut.
inline constexpr std::size_t MAX_FORWARD_HOST_LENGTH = 199;

// Relaying gives up when neither side has sent anything for this long.
inline constexpr std::chrono::minutes RELAY_IDLE_TIMEOUT { 15 };

// Gives sends and receives on socket RELAY_IDLE_TIMEOUT to make progress.
void set_relay_timeouts(int socket);

// Without an upstream proxy: the origin's host and port, taken from the
// request line in line, and the line rewritten in place so that its target
// starts with the path ("GET http://h:81/a HTTP/1.0" becomes "GET /a
// HTTP/1.0"). An IPv6 literal host keeps its brackets ("[::1]"). False, with
// the line unchanged, when it has no blank or its target is not an "http://"
// URL.
struct OriginTarget {
    char host[MAX_FORWARD_HOST_LENGTH + 1] = {};
    std::uint16_t port = 80;
};

bool take_origin_target(ProxyLineBuffer& line, OriginTarget& origin);

// Resolves host (a name, or an IPv4 or IPv6 literal, bracketed or not) for a
// client's request (forwarded or tunnelled) and connects to one of its
// addresses, racing them (connect_race), but not at all when any of them is
// one of the proxy's own listening addresses; sends and receives on it get
// RELAY_IDLE_TIMEOUT. On failure the client has had its 504 page (no socket
// at all for want of descriptors or memory: PROXY_NO_SOCKET) and the result
// is invalid.
UniqueFd connect_onward(
    const ProxyRequestSettings& settings, int client, const std::string& host, std::uint16_t port);

// The same without a client to tell: on failure, failure holds the
// ProxyFailure the 504 page would name.
UniqueFd connect_onward(const ProxyRequestSettings& settings, const std::string& host,
    std::uint16_t port, int& failure);

// Handles the rest of the connection: connects, sends the request line (as
// it came for an upstream proxy, rewritten for an origin server), the
// client's header lines and body read through reader, then relays the
// answer. Failures get the 504 page. Closes its own outgoing socket, not the
// client's.
// The header lines are read within reader.deadline (set for the whole head;
// the time spent finding the server is added to it), which is lifted once the
// empty line has come; head, when given, then turns from reading its head to
// relaying (the listener may cut it off when it has gone quiet). A client
// whose deadline passes, or that the listener cuts off, gets no answer: its
// request is abandoned. One that closes while its header lines are read
// still gets the server's answer to what it sent.
void forward_request(const ProxyRequestSettings& settings, SocketReader& reader,
    ProxyLineBuffer& line, HeadReaders::Entry* head = nullptr);

} // namespace tamrix
