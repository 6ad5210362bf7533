#include "proxy/connection.h"

#include <atomic>
#include <cerrno>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>

#include "http/socket_reader.h"
#include "proxy/canned_replies.h"
#include "proxy/filter.h"
#include "proxy/forward.h"
#include "proxy/line_buffer.h"
#include "proxy/request_settings.h"
#include "proxy/stored_copy.h"
#include "proxy/tunnel.h"

namespace tamrix {

namespace {

std::atomic<std::size_t> openConnections { 0 };

// Closing a socket with unread request bytes resets the connection and throws
// away reply bytes not yet sent: the reply is ended with FIN instead, and what
// the client still sends is read and dropped until it closes, for a while.
void close_gracefully(UniqueFd& socket)
{
    using Clock = std::chrono::steady_clock;
    shutdown(socket.get(), SHUT_WR);
    const auto until = Clock::now() + CLOSE_LINGER_TIME;
    char discard[4096];
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0)
            break;
        pollfd readable { socket.get(), POLLIN, 0 };
        const int ready = poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t got = recv(socket.get(), discard, sizeof discard, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
    }
    socket.reset();
}

// Only forwarding and tunnels read the header lines; the other answers end the head
// with the request line.
void answer(const ProxyRequestSettings& settings, SocketReader& reader, ProxyLineBuffer& line,
    HeadReaders::Entry& head)
{
    const std::string_view request(line.data());
    // Never forwarded as another method: a lax upstream proxy would open a
    // tunnel that neither the port list nor the filter has seen.
    if (is_connect_request(request)) {
        tunnel_request(settings, reader, line, &head);
        return;
    }
    if (!request.starts_with("GET ") && !request.starts_with("HEAD ")) {
        forward_request(settings, reader, line, &head);
        return;
    }
    if (url_is_filtered(*settings.filters, request)) {
        head.leave();
        send_filtered_page(reader.socket);
        return;
    }
    if (serve_stored_copy(settings, reader, line, &head) != 0)
        forward_request(settings, reader, line, &head);
}

} // namespace

void proxy_connection(ProxyConnection& connection)
{
    const int socket = connection.socket.get();
    ProxyRequestSettings settings = take_request_settings(*connection.settings);
    settings.listening = connection.listening;
    settings.headTimeout = connection.headTimeout;
    settings.interception = connection.interception;
    std::unique_ptr<SocketReader> reader = reader_create(socket);
    if (reader) {
        // Forwarding lifts the deadline once it has read the header lines.
        reader->deadline = connection.accepted + connection.headTimeout;
        ProxyLineBuffer line;
        if (reader_read_line(*reader, line.data(), static_cast<int>(line.size()))) {
            set_relay_timeouts(socket);
            answer(settings, *reader, line, connection.head);
        }
    }
    // A client given up on (its head took too long, or it was cut off to
    // make room) is not waited for: its descriptor is wanted now.
    const bool givenUp = connection.head.cut_off() || !reader || reader_failed(*reader);
    reader.reset();
    connection.head.leave();
    if (givenUp)
        connection.socket.reset();
    else
        close_gracefully(connection.socket);
    connection.head.closed();
}

OpenConnectionCount::OpenConnectionCount()
{
    openConnections.fetch_add(1);
}

OpenConnectionCount::~OpenConnectionCount()
{
    openConnections.fetch_sub(1);
}

std::size_t proxy_connections_open()
{
    return openConnections.load();
}

} // namespace tamrix
