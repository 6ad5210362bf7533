// One proxy connection: its request line read, then answered with the 403
// page, the stored copy or a forwarded answer, or turned into a tunnel; one
// request per connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "base/non_copyable.h"
#include "base/unique_fd.h"
#include "proxy/head_readers.h"
#include "proxy/own_address.h"
#include "proxy/request_settings.h"
#include "settings/settings.h"

namespace tamrix {

// After its reply, a connection waits this long at most for the client to
// close, reading and dropping what it still sends.
inline constexpr std::chrono::seconds CLOSE_LINGER_TIME { 2 };

// Counts a connection from the creation of its record to the record's end.
class OpenConnectionCount : NonMovable {
public:
    OpenConnectionCount();
    ~OpenConnectionCount();
};

// What the listener hands to a connection's thread, which owns it from then on.
struct ProxyConnection {
    OpenConnectionCount counted; // first, so it ends after the socket is closed
    UniqueFd socket; // the accepted client connection
    const Settings* settings = nullptr;
    // Every address the proxy listens on (this connection came to one of
    // them); null: not known.
    std::shared_ptr<const ListeningAddresses> listening;
    std::chrono::steady_clock::time_point accepted = std::chrono::steady_clock::now();
    std::chrono::milliseconds headTimeout = REQUEST_HEAD_TIMEOUT;
    // What CONNECTs to stored hosts are answered with; null: interception off.
    Interception* interception = nullptr;
    // Last, so it leaves the registry before the socket is closed.
    HeadReaders::Entry head;
};

// Body of one connection thread: handles one request, then closes the client
// socket; the thread frees the record when this returns. Requests that begin
// with "GET " or "HEAD " (exactly) are filtered, then served from the stored
// copy when there is one, else forwarded; those that begin with "CONNECT "
// open a tunnel; every other line is forwarded at once. The connection leaves the head readers once
// its head is read.
void proxy_connection(ProxyConnection& connection);

// Connection records alive right now, across the process: accepted and not
// yet closed.
std::size_t proxy_connections_open();

} // namespace tamrix
