// Transfers to one server that share one kept connection: the requests of
// the next transfers go out while the reply to an earlier one still comes,
// and the replies are read in the order of their requests (HTTP/1.1
// pipelining), so that a connection carries more than one request per round
// trip.
#pragma once

#include <cstddef>
#include <string>

#include "base/non_copyable.h"
#include "base/url.h"
#include "http/fetch_context.h"
#include "http/received_body.h"
#include "http/response_info.h"
#include "retrieval/transfer.h"

namespace tamrix {

// Requests out at once on one kept connection: the one whose reply is read,
// and those asked behind it. Two already carry twice the requests of one per
// round trip; more would only queue replies behind a slow one.
inline constexpr std::size_t PIPELINED_REQUESTS = 2;

// One transfer as carry() runs it: what transfer() takes, and its result.
struct Rider : private NonMovable {
    Rider() = default;

    FetchContext context; // with a pool
    UrlParts parts;
    ResponseInfo info;
    ReceivedBody body;
    std::string key; // connection_key of parts
    TransferResult result = TransferResult::NOTHING;
    // Its request's progress, what its connection speaks, and its start under
    // the run's pacing.
    SendState sending;
    // The server closed its connection before the reply came: its next try
    // opens a connection of its own.
    bool needsNewConnection = false;
};

// Where carry() takes the transfers behind the first from, and where it
// hands every one back. Called on carry()'s thread.
class RiderSource : NonMovable {
public:
    RiderSource() = default;
    virtual ~RiderSource() = default;

    // A transfer to the server of key, not started yet, whose request may go
    // out now; null when none should.
    virtual Rider* board(const std::string& key) = 0;

    // rider's connection is in its context's slot now, and its reply is read
    // next, so that Stop and Skip reach it from here on.
    virtual void at_head(Rider& rider) = 0;

    // rider ended, its result set; carry() touches it no more.
    virtual void arrived(Rider& rider) = 0;

    // rider's request went out, but its connection ended before the reply
    // came: it needs a transfer of its own, before the transfers not started
    // yet. carry() touches it no more, and strands several last to first.
    virtual void stranded(Rider& rider) = 0;
};

// transfer() for first, on a kept connection of the pool or a new one, and,
// while the server keeps the connection and answers in HTTP/1.1, for the
// riders from source behind it on the same connection, up to
// PIPELINED_REQUESTS requests out at once. A rider's log lines of connecting
// and sending come when its reply is next, as if its request had just gone
// out on the kept connection. The connection goes back to the pool when no
// rider waits, and is closed when a reply does not allow keeping it: the
// riders behind are stranded then. Requests through an HTTP proxy (plain
// http URLs) are not pipelined: how proxies take them is not known. Nor are
// requests under pacing (first's sending.start): they wait for their turn
// (retrieval/paced_start.h), so no rider boards; the connection still goes
// back to the pool for the next transfer to the server.
void carry(Rider& first, RiderSource& source);

} // namespace tamrix
