// FetchContext: what the http layer needs for one URL's fetch, and
// FetchEvents, what it reports back; the run's job embeds one, and so does
// each transfer fetched ahead of the worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/connection_slot.h"
#include "base/event_log.h"
#include "base/non_copyable.h"
#include "settings/settings.h"

namespace tamrix {

class ConnectionPool;
class TlsClient;

// Called on the thread that runs the fetch, in the order things happen.
class FetchEvents : NonMovable {
public:
    FetchEvents() = default;
    virtual ~FetchEvents() = default;

    // The item's status text; valid for the call only.
    virtual void item_text(const char* text) = 0;

    // The item ended as ENTRY_FAILED or ENTRY_SKIPPED (too large).
    virtual void item_state(std::int32_t state) = 0;

    // The item's figures changed: the context's itemBytes and itemSize.
    virtual void figures(std::int64_t itemBytes, std::int64_t itemSize) = 0;
};

struct FetchContext : private NonMovable {
    FetchContext() = default;

    const Settings* settings = nullptr; // read, never written
    EventLog* log = nullptr; // null: nothing is logged
    FetchEvents* events = nullptr; // null: nothing is reported but the log
    ConnectionSlot connection; // aborted by Stop and Skip from another thread
    // Made for the first https URL and shared with every fetch of the run,
    // so that later connections resume its sessions.
    std::shared_ptr<TlsClient> tls;
    // Kept connections; null when every URL gets an HTTP/1.0 connection of its own.
    std::shared_ptr<ConnectionPool> pool;
    std::atomic<bool> stopRequested { false }; // set by Stop from another thread
    // The socket sits in connection while it connects, so Stop and Skip end a
    // connect that hangs.
    bool abortableConnect = false;
    // The connection in work came from the pool: a failure before the reply's
    // first byte means the server closed it while it sat idle.
    bool reusedConnection = false;
    // Requests for other URLs went out on the connection behind this one's:
    // bytes past the end of this reply are the start of the next.
    bool repliesBehind = false;
    // The start of this fetch's reply, read with the reply before it on the
    // same connection; taken by the reader before it receives.
    std::string carried;
    const char* url = nullptr; // the URL fetched; stored with its copy
    const char* referer = nullptr; // the page the URL was found on; null for none
    std::int64_t itemBytes = 0; // bytes of the body received so far
    std::int64_t itemSize = 0; // announced Content-Length; 0 when none
};

// Reports through the context's events, when it has any.
void send_item_text(FetchContext& fetch, const char* text);
void fail_entry(FetchContext& fetch);
void set_item_state(FetchContext& fetch, std::int32_t state);
void send_figures(FetchContext& fetch);

} // namespace tamrix
