#include "http/connection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>

#include "http/peer.h"
#include "http/socket_error.h"
#include "settings/ascii_case.h"

namespace tamrix {

namespace {

// The host the run connects to for parts: the proxy's, when one is set.
std::string peer_name(const Settings& settings, const UrlParts& parts, std::uint16_t& port)
{
    std::string name = parts.host ? parts.host : "";
    port = parts.port;
    if (settings.flags & OPT_PROXY) {
        if (auto proxy = settings.proxyHost.get()) {
            name = *proxy;
            port = settings.proxyPort;
        }
    }
    return name;
}

void append_lower(std::string& out, std::string_view text)
{
    for (const char c : text)
        out.push_back(ascii_lower(c));
}

} // namespace

std::string connection_key(const Settings& settings, const UrlParts& parts)
{
    std::string key;
    const bool secure = is_secure_schema(parts.schema);
    std::uint16_t port = 0;
    const std::string peer = peer_name(settings, parts, port);
    const bool proxied = (settings.flags & OPT_PROXY) && settings.proxyHost.is_set();
    if (!proxied || secure) {
        append_lower(key, secure ? "https://" : "http://");
        append_lower(key, parts.host ? parts.host : "");
        key.append(":").append(std::to_string(parts.port));
    }
    if (proxied) {
        key.append(secure ? " via " : "proxy ");
        append_lower(key, peer);
        key.append(":").append(std::to_string(port));
    }
    return key;
}

void report_reused_connection(FetchContext& fetch, const UrlParts& parts)
{
    std::uint16_t port = 0;
    const std::string name = peer_name(*fetch.settings, parts, port);
    send_item_text(fetch, "connected");
    log_write(fetch.log, LOG_INFO, "Reusing the connection to '%s'...", name.c_str());
}

UniqueFd connect_to_server(FetchContext& fetch, const UrlParts& parts)
{
    EventLog* log = fetch.log;
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!socket.valid()) {
        const int error = errno;
        fail_entry(fetch);
        send_item_text(fetch, "socket error");
        log_write(log, LOG_MAIN, "Can't create socket: %s!", socket_error_text(error));
        return {};
    }

    std::uint16_t port = 0;
    const std::string name = peer_name(*fetch.settings, parts, port);

    const std::optional<in_addr> address = resolve_host(name);
    if (!address) {
        fail_entry(fetch);
        send_item_text(fetch, "unknown host");
        log_write(log, LOG_MAIN, "Unknown host '%s'!", name.c_str());
        return {};
    }

    const timeval timeout { RECEIVE_TIMEOUT.count(), 0 };
    setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // A request sent behind another on a kept connection goes out at once,
    // instead of waiting for the server to acknowledge the first (which it
    // delays until its reply).
    if (fetch.pool) {
        const int on = 1;
        setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr = *address;
    int connected = 0;
    if (fetch.abortableConnect) {
        fetch.connection.attach(std::move(socket));
        // A Stop before the attach found no socket to shut down.
        if (fetch.stopRequested) {
            connected = -1;
            errno = ECONNABORTED;
        } else {
            connected = connect_peer(fetch.connection.get(), peer);
        }
        const int error = errno;
        socket = fetch.connection.detach();
        errno = error;
    } else {
        connected = connect_peer(socket.get(), peer);
    }
    if (connected != 0) {
        const int error = errno;
        fail_entry(fetch);
        send_item_text(fetch, "Connection failed");
        log_write(log, LOG_MAIN, "Connection to '%s' failed: %s!", name.c_str(),
            socket_error_text(error));
        return {};
    }
    send_item_text(fetch, "connected");
    log_write(log, LOG_INFO, "Connected to '%s'...", name.c_str());
    return socket;
}

} // namespace tamrix
