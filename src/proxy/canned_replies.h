// The proxy's own pages: "403 URL filtered" for a request the filter list
// refuses, "504 Unable to process URL" with a reason for one that cannot be
// served or forwarded. Neither has a Content-Length; closing the connection
// ends the body. Neither function closes the socket.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamrix {

// Reasons of the 504 page; each is the index of its text.
enum ProxyFailure : int {
    PROXY_CONNECT_FAILED = 0,
    PROXY_HOST_NOT_FOUND = 1,
    PROXY_NO_SOCKET = 2,
    PROXY_NOT_HTTP = 3,
    PROXY_READ_LOCAL = 4,
    PROXY_OPEN_LOCAL = 5,
    PROXY_INTERNAL = 6,
    PROXY_LOOP = 7, // the target is the proxy's own listening address
    PROXY_TUNNEL_PORT = 8, // a CONNECT to a port outside the tunnel port list
};

inline constexpr std::string_view FAILURE_PAGE_HEAD
    = "HTTP/1.0 504 Unable to process URL\r\nServer: Tamrix/2.0\r\nContent-Type: text/html\r\n\r\n"
      "<html><head><title>504 Unable to process URL</title></head>\r\n<body bgcolor=white>\r\n"
      "<h1>504 Unable to process URL</h1>\r\nThe URL could not be retrieved.\r\n<p><b>Reason: ";
static_assert(FAILURE_PAGE_HEAD.size() == 249);

// The text of a reason; an index outside the table gives the internal error's.
std::string_view failure_reason_text(int reason);

// The 403 page whole, as send_filtered_page sends it.
const std::string& filtered_page();

// The 504 page whole with reason as its reason, '<', '>' and '&' escaped: for
// reasons that are not in the table (why an origin's certificate was refused).
std::string failure_page(std::string_view reason);

// Sends the 403 page whole, in one piece, whatever the method. Send results
// are ignored.
void send_filtered_page(int socket);

// Sends the 504 page naming reason: the head, the reason text, the tail.
// Send results are ignored.
void send_failure_page(int socket, int reason);

} // namespace tamrix
