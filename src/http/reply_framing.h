// ReplyFraming: what the head of a reply on a kept connection says about its
// body and the connection: how the body ends (length, chunks, close), whether
// it is gzip-compressed, and whether the connection may carry another request.
#pragma once

#include <cstdint>
#include <string_view>

namespace tamrix {

// A body of a reply other than 200, read and dropped so that its connection
// can be kept; a longer one closes the connection instead.
inline constexpr std::uint64_t MAX_DRAINED_BODY = std::uint64_t { 64 } * 1024;

enum class BodyFraming : std::uint8_t {
    NONE, // 1xx, 204, 304: no body
    LENGTH, // Content-Length bytes
    CHUNKED, // Transfer-Encoding: chunked
    UNTIL_CLOSE, // up to the server's close; the connection then ends
};

// Fed the status line and then every header line, in order. Pure.
class ReplyFraming {
public:
    void status_line(std::string_view line);
    void header_line(std::string_view line);

    // How the body of a reply with this status is framed.
    BodyFraming body(std::int32_t statusCode) const;

    // The connection may carry the next request once this reply's body has
    // ended where its framing says: HTTP/1.1 without "Connection: close", or
    // HTTP/1.0 with "Connection: keep-alive", and a framing that leaves no
    // doubt where the body ends.
    bool persistent(std::int32_t statusCode) const;

    // The status line said HTTP/1.1 or later: a server that reads the next
    // request while it still answers one.
    bool http11_reply() const { return http11; }

    // "Content-Encoding: gzip" (or x-gzip), the only coding asked for.
    bool gzip() const { return gzipCoded; }

    // The length announced; valid when body() is LENGTH.
    std::uint64_t length() const { return contentLength; }

private:
    bool http11 = false;
    bool closeAsked = false;
    bool keepAliveAsked = false;
    bool chunked = false;
    bool otherTransferCoding = false; // a coding not understood: read to the close
    bool hasLength = false;
    bool lengthValid = true;
    bool gzipCoded = false;
    std::uint64_t contentLength = 0;
};

} // namespace tamrix
