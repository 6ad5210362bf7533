#include "http/proxy_tunnel.h"

#include <cerrno>
#include <new>
#include <string>
#include <sys/socket.h>

#include "http/connection.h"
#include "http/request.h"
#include "http/socket_error.h"

namespace tamrix {

namespace {

// One byte of the fetch's connection; a connection Stop or Skip aborted fails.
ssize_t receive_byte(FetchContext& fetch, char& c)
{
    ssize_t got = 0;
    do {
        got = ::recv(fetch.connection.get(), &c, 1, 0);
    } while (got < 0 && errno == EINTR);
    if (got >= 0 && fetch.connection.aborted()) {
        errno = ECONNABORTED;
        got = -1;
    }
    return got;
}

} // namespace

TunnelAnswer read_tunnel_answer(
    const std::function<ssize_t(char&)>& receive, std::string& statusLine)
{
    std::string line;
    std::size_t total = 0;
    bool first = true;
    for (;;) {
        char c = 0;
        const ssize_t got = receive(c);
        if (got < 0)
            return TunnelAnswer::FAILED;
        if (got == 0) {
            errno = ECONNRESET;
            return TunnelAnswer::FAILED;
        }
        if (++total > MAX_TUNNEL_REPLY_BYTES)
            return TunnelAnswer::TOO_LONG;
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (first) {
            statusLine = line;
            first = false;
        } else if (line.empty()) {
            return TunnelAnswer::COMPLETE;
        }
        line.clear();
    }
}

bool grants_tunnel(std::string_view statusLine)
{
    return statusLine.starts_with("HTTP/1.") && statusLine.size() >= 12 && statusLine[8] == ' '
        && statusLine[9] == '2';
}

int open_proxy_tunnel(FetchContext& fetch, const UrlParts& parts)
{
    EventLog* log = fetch.log;
    const char* host = parts.host ? parts.host : "";
    std::string request;
    std::string statusLine;
    try {
        request = compose_connect(*fetch.settings, parts);
        statusLine.reserve(256);
    } catch (const std::bad_alloc&) {
        fail_entry(fetch);
        send_item_text(fetch, "out of memory");
        log_write(log, LOG_MAIN, "Dave, my memory is fading!");
        return 1;
    }
    if (send_on_connection(fetch, request) != 0)
        return 1;
    switch (read_tunnel_answer([&fetch](char& c) { return receive_byte(fetch, c); }, statusLine)) {
    case TunnelAnswer::FAILED: {
        const int error = errno;
        fail_entry(fetch);
        send_item_text(fetch, "receive error");
        log_write(log, LOG_MAIN, "Error receiving data: %s!", socket_error_text(error));
        return 1;
    }
    case TunnelAnswer::TOO_LONG:
        fail_entry(fetch);
        send_item_text(fetch, "tunnel refused");
        log_write(log, LOG_MAIN, "Proxy's answer to the tunnel to '%s' is too long!", host);
        return 1;
    case TunnelAnswer::COMPLETE:
        break;
    }
    if (!grants_tunnel(statusLine)) {
        fail_entry(fetch);
        send_item_text(fetch, "tunnel refused");
        log_write(log, LOG_MAIN, "Proxy refused the tunnel to '%s:%u': %s", host,
            unsigned { parts.port }, statusLine.c_str());
        return 1;
    }
    log_write(log, LOG_INFO, "Tunnel to '%s:%u' open.", host, unsigned { parts.port });
    return 0;
}

} // namespace tamrix
