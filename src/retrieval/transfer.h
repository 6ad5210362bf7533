// One URL's transfer: connection, tunnel and TLS for https, request and
// reply, up to a 200 body waiting beside its stored copy. The worker runs it
// for the entry in work, or a fetch ahead of the worker runs it on a context
// of its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "http/fetch_context.h"
#include "http/received_body.h"
#include "http/response_info.h"
#include "retrieval/paced_start.h"

namespace tamrix {

// What find_target found out about a URL.
inline constexpr int TARGET_OK = 0;
inline constexpr int TARGET_NOT_HTTP = 1; // no schema, or neither http nor https
inline constexpr int TARGET_NO_HOST = 2; // no host, or none that names a stored file
inline constexpr int TARGET_TOO_LONG = 3; // the stored file's name is too long

// Splits url into parts and, for an http or https URL with a host, sets
// info.localPath and info.treeStart to its stored file under the settings'
// data folder. parts is filled whatever the result.
int find_target(
    const Settings& settings, std::string_view url, UrlParts& parts, ResponseInfo& info);

// How a transfer ended, for the worker to act on.
enum class TransferResult {
    NOTHING, // nothing more to do: stopped, request not sent, or given up
    RETRY, // the entry failed in a way worth another try
    READ, // a reply was read into info (a 200 body waits in body)
};

// The steps of transfer() that transfers sharing one connection also take
// (retrieval/pipelined_transfer.h).

// What connect_and_send keeps between its calls for one transfer.
struct SendState {
    bool metadataLoaded = false; // info holds the stored copy's attributes
    bool pipelines = false; // the connection's last reply came in HTTP/1.1
    PacedStart start; // waited for before the first connect or reuse
};

// A connection for the URL, a kept one of the pool (when mayReuse) or a new
// one, and the request with the stored copy's Last-Modified sent on it; with
// pacing, first the wait for the request's start (retrieval/paced_start.h). A
// kept connection that the server closed before the request went out gives
// way to a new one, which is no retry of the entry. attached, when given,
// runs each time a connection is in the fetch's slot. True when the request
// is out; else result says how the transfer ended (reported) and the slot is
// empty.
bool connect_and_send(FetchContext& fetch, const UrlParts& parts, const std::string& key,
    ResponseInfo& info, bool mayReuse, SendState& state, TransferResult& result,
    const std::function<void()>& attached = {});

// After the reply: kept in the pool for the next URL when keep, else closed.
void end_connection(FetchContext& fetch, const std::string& key, bool keep, bool pipelines);

// Connects for the fetch's URL, runs the tunnel and TLS for https, sends the
// request with the stored copy's Last-Modified and reads the reply. The
// connection is closed, or kept in the fetch's pool, when this returns.
// Reports go through the fetch's log and events. With start's pacing the
// request waits for its start first, and a reply asking for a pause holds
// its server (keep_pause).
TransferResult transfer(FetchContext& fetch, const UrlParts& parts, ResponseInfo& info,
    ReceivedBody& body, const PacedStart& start = {});

} // namespace tamrix
