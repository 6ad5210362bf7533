#include "proxy/canned_replies.h"

#include <string>
#include <sys/socket.h>

#include "proxy/send_all.h"

namespace tamrix {

namespace {

constexpr std::string_view FOOTER = "Tamrix 2.0 local proxy";

constexpr std::string_view FILTERED_PAGE_HEAD
    = "HTTP/1.0 403 URL filtered\r\nServer: Tamrix/2.0\r\nContent-Type: text/html\r\n\r\n"
      "<html><head><title>403 URL filtered</title></head>\r\n<body bgcolor=white>\r\n"
      "<h1>403 URL filtered</h1>\r\nThe requested URL was filtered by the current "
      "<b>Tamrix</b>\r\nfilter settings.\r\n<hr><small>";
constexpr std::string_view PAGE_END = "</small>\r\n</body></html>";
constexpr std::string_view FAILURE_PAGE_MIDDLE = "</b>\r\n<hr><small>";

constexpr std::string_view REASONS[] = {
    "Connection failed",
    "Host unknown",
    "Unable to create socket",
    "No HTTP URL",
    "Error reading local copy",
    "Error opening local copy",
    "Internal error, e.g. not enough memory",
    "Request loops back to this proxy",
    "Port not allowed for tunnels",
};

const std::string& failure_page_tail()
{
    static const std::string tail
        = std::string(FAILURE_PAGE_MIDDLE) + std::string(FOOTER) + std::string(PAGE_END);
    return tail;
}

} // namespace

// Assembled once: the page goes out in a single send.
const std::string& filtered_page()
{
    static const std::string page
        = std::string(FILTERED_PAGE_HEAD) + std::string(FOOTER) + std::string(PAGE_END);
    return page;
}

std::string failure_page(std::string_view reason)
{
    std::string page(FAILURE_PAGE_HEAD);
    for (const char c : reason) {
        switch (c) {
        case '<':
            page += "&lt;";
            break;
        case '>':
            page += "&gt;";
            break;
        case '&':
            page += "&amp;";
            break;
        default:
            page += c;
        }
    }
    page += failure_page_tail();
    return page;
}

std::string_view failure_reason_text(int reason)
{
    if (reason < 0 || reason >= static_cast<int>(std::size(REASONS)))
        reason = PROXY_INTERNAL;
    return REASONS[reason];
}

void send_filtered_page(int socket)
{
    send_all(socket, filtered_page());
}

void send_failure_page(int socket, int reason)
{
    send_all(socket, FAILURE_PAGE_HEAD);
    send_all(socket, failure_reason_text(reason));
    send_all(socket, failure_page_tail());
}

} // namespace tamrix
