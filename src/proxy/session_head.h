// Request and reply heads inside a TLS session the proxy ends itself, where
// one connection carries request after request: the head is read whole, its
// framing words are understood, and the lines that concern only one hop are
// told from those that go on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "http/socket_reader.h"
#include "proxy/line_buffer.h"

namespace tamrix {

// Most bytes of one head's header lines, line ends counted. A longer head is
// refused: it is held whole, unlike a plain request's that passes through.
inline constexpr std::size_t MAX_SESSION_HEAD_BYTES = std::size_t { 64 } * 1024;

enum class HeadRead {
    COMPLETE, // the empty line came
    CLOSED, // the peer ended its sending before it
    GIVEN_UP, // a receive failed or reader.deadline passed
    TOO_LARGE, // past MAX_SESSION_HEAD_BYTES, or a line that fills the line buffer
};

// Reads header lines up to the empty line, appending each with CR LF to lines.
HeadRead read_header_lines(SocketReader& reader, ProxyLineBuffer& line, std::string& lines);

// What a head's header lines say about the body behind it and about the
// connection. Names are compared without ASCII case.
struct HeadFields {
    std::optional<std::uint64_t> contentLength;
    bool badLength = false; // a Content-Length that is no number, or two that differ
    bool transferEncoding = false; // any Transfer-Encoding: the length comes from chunks
    bool close = false; // Connection lists "close"
    bool keepAlive = false; // Connection (or Proxy-Connection) lists "keep-alive"
    bool expectContinue = false; // Expect is "100-continue": the body waits for a 100 answer
};

HeadFields read_head_fields(std::string_view lines);

// lines without those whose name is in names (compared without ASCII case).
std::string without_fields(std::string_view lines, std::span<const std::string_view> names);

// The lines that concern only one hop of a request (and so never reach the
// origin); Transfer-Encoding is not among them.
inline constexpr std::array<std::string_view, 8> REQUEST_HOP_FIELDS = { "Connection", "Keep-Alive",
    "Proxy-Connection", "Proxy-Authorization", "TE", "Trailer", "Upgrade", "Expect" };

// The same for a reply, whose body is passed on as it came.
inline constexpr std::array<std::string_view, 4> REPLY_HOP_FIELDS
    = { "Connection", "Keep-Alive", "Proxy-Connection", "Upgrade" };

// One request read from a session.
struct SessionRequest {
    std::string method;
    std::string target;
    std::string version; // "HTTP/1.1"
    std::string lines; // the header lines as they came, each ended by CR LF
    HeadFields fields;
    bool keepAlive = false; // the client may send another request on the connection
};

enum class RequestRead {
    REQUEST,
    CLOSED, // the client ended the connection before a request began
    GIVEN_UP, // a receive failed or reader.deadline passed
    MALFORMED, // no "METHOD target HTTP/1.x" line, a head too large or with a bad length
};

// Reads the next request's head: empty lines before it are skipped, then the
// request line and the header lines. The body, if any, stays in the reader.
RequestRead read_session_request(
    SocketReader& reader, ProxyLineBuffer& line, SessionRequest& request);

// The request line for the URL the request names in a session with host:port:
// "METHOD https://host/path VERSION" (":port" behind the host unless it is
// 443). The target may be in origin form ("/path") or an "https://" URL of
// the same host and port. Nothing for any other target.
std::optional<std::string> https_request_line(
    const SessionRequest& request, std::string_view host, std::uint16_t port);

} // namespace tamrix
