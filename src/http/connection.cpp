#include "http/connection.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <vector>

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

void set_socket_options(int socket, bool kept)
{
    const timeval timeout { RECEIVE_TIMEOUT.count(), 0 };
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // A request sent behind another on a kept connection goes out at once,
    // instead of waiting for the server to acknowledge the first (which it
    // delays until its reply).
    if (kept) {
        const int on = 1;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
}

UniqueFd report_connect_failure(FetchContext& fetch, const std::string& name, int error)
{
    fail_entry(fetch);
    send_item_text(fetch, "Connection failed");
    log_write(fetch.log, LOG_MAIN, "Connection to '%s' failed: %s!", name.c_str(),
        socket_error_text(error));
    return {};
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
    std::uint16_t port = 0;
    const std::string name = peer_name(*fetch.settings, parts, port);

    const std::vector<PeerAddress> addresses = resolve_peer(unbracketed(name), port);
    if (addresses.empty()) {
        fail_entry(fetch);
        send_item_text(fetch, "unknown host");
        log_write(log, LOG_MAIN, "Unknown host '%s'!", name.c_str());
        return {};
    }

    // A race between addresses can always be stopped; a single connect only
    // where the fetch asks for it, as before.
    ConnectionSlot* slot
        = fetch.abortableConnect || addresses.size() > 1 ? &fetch.connection : nullptr;
    // A Stop before the race found nothing to shut down.
    if (slot && fetch.stopRequested)
        return report_connect_failure(fetch, name, ECONNABORTED);
    int sockets = 0;
    const auto configure = [&](int socket) {
        ++sockets;
        set_socket_options(socket, fetch.pool != nullptr);
        // A Stop since the check above found the slot empty too; the race
        // holds it now, so this abort ends the race.
        if (slot && fetch.stopRequested)
            slot->abort();
    };
    ConnectOutcome outcome = connect_race(addresses, slot, CONNECT_ATTEMPT_DELAY, configure);
    if (!outcome.socket.valid() && sockets == 0) {
        fail_entry(fetch);
        send_item_text(fetch, "socket error");
        log_write(log, LOG_MAIN, "Can't create socket: %s!", socket_error_text(outcome.error));
        return {};
    }
    if (!outcome.socket.valid())
        return report_connect_failure(fetch, name, outcome.error);
    send_item_text(fetch, "connected");
    log_write(log, LOG_INFO, "Connected to '%s'...", name.c_str());
    return std::move(outcome.socket);
}

} // namespace tamrix
