#include "retrieval/pipelined_transfer.h"

#include <deque>
#include <utility>

#include "http/connection.h"
#include "http/metadata.h"
#include "http/request.h"
#include "http/response_reader.h"

namespace tamrix {

namespace {

TransferResult result_of(int response)
{
    if (response == RESPONSE_READ)
        return TransferResult::READ;
    return response == RESPONSE_RETRY ? TransferResult::RETRY : TransferResult::NOTHING;
}

void load_metadata(Rider& rider)
{
    if (!rider.sending.metadataLoaded) {
        load_stored_metadata(rider.info);
        rider.sending.metadataLoaded = true;
    }
}

// first's request, on a kept connection or a new one, as transfer() sends it.
// False when it ended without a reply to read; its result is set then.
bool send_first(Rider& first, RiderSource& source)
{
    const bool mayReuse = !first.needsNewConnection;
    first.needsNewConnection = false;
    return connect_and_send(first.context, first.parts, first.key, first.info, mayReuse,
        first.sending, first.result, [&] { source.at_head(first); });
}

// next's request on the carrier's connection. Its lines wait for its turn:
// a request that is stranded leaves no trace in its log.
bool send_behind(FetchContext& carrier, Rider& next)
{
    load_metadata(next);
    FetchContext& fetch = next.context;
    EventLog* const log = std::exchange(fetch.log, nullptr);
    FetchEvents* const events = std::exchange(fetch.events, nullptr);
    std::string request;
    const bool built = build_request(fetch, next.parts, next.info.lastModified, fetch.url, request);
    fetch.log = log;
    fetch.events = events;
    return built && send_bytes(carrier, request) == 0;
}

// The connection and the bytes read ahead of the next reply go to the rider
// whose reply comes next. False when Stop or Skip hit it: it is closed then.
bool hand_connection(FetchContext& from, FetchContext& to)
{
    UniqueFd socket;
    std::unique_ptr<Transport> transport;
    if (!from.connection.release(socket, transport))
        return false;
    to.connection.attach(std::move(socket), std::move(transport));
    to.carried = std::move(from.carried);
    to.reusedConnection = true;
    return true;
}

void strand(std::deque<Rider*>& riding, RiderSource& source)
{
    while (!riding.empty()) {
        Rider* last = riding.back();
        riding.pop_back();
        source.stranded(*last);
    }
}

} // namespace

void carry(Rider& first, RiderSource& source)
{
    if (!send_first(first, source)) {
        first.context.reusedConnection = false;
        source.arrived(first);
        return;
    }
    // Under pacing the requests to a server are spaced anyway: each goes out
    // alone, and the connection is kept for the next one all the same.
    const bool mayPipeline
        = !through_proxy(*first.context.settings, first.parts) && !first.sending.start.pacing;
    const std::string key = first.key;
    bool pipelines = first.sending.pipelines;
    std::deque<Rider*> riding { &first };
    for (;;) {
        Rider& head = *riding.front();
        FetchContext& fetch = head.context;
        while (pipelines && mayPipeline && riding.size() < PIPELINED_REQUESTS) {
            Rider* next = source.board(key);
            if (!next)
                break;
            if (!send_behind(fetch, *next)) {
                source.stranded(*next);
                break;
            }
            riding.push_back(next);
        }
        fetch.repliesBehind = riding.size() > 1;
        const int response = receive_response(fetch, head.info, head.body);
        fetch.repliesBehind = false;
        riding.pop_front();
        if (response == RESPONSE_STALE) {
            // Nothing came: the server closed the connection before it read
            // these requests, and they go to a new one.
            fetch.connection.close();
            fetch.reusedConnection = false;
            head.needsNewConnection = true;
            strand(riding, source);
            source.stranded(head);
            return;
        }
        head.result = result_of(response);
        if (response == RESPONSE_READ)
            keep_pause(head.sending.start, head.parts, head.info);
        bool keep = response == RESPONSE_READ && head.info.keepConnection;
        pipelines = keep && head.info.pipelining;
        // All asked for has come: the next request goes out now, on the
        // connection at hand.
        if (keep && riding.empty() && pipelines && mayPipeline) {
            if (Rider* next = source.board(key)) {
                if (send_behind(fetch, *next)) {
                    riding.push_back(next);
                } else {
                    source.stranded(*next);
                    keep = false;
                }
            }
        }
        if (riding.empty()) {
            end_connection(fetch, key, keep, pipelines);
        } else if (!keep || !hand_connection(fetch, riding.front()->context)) {
            fetch.connection.close();
            strand(riding, source);
        } else {
            source.at_head(*riding.front());
        }
        fetch.reusedConnection = false;
        source.arrived(head);
        if (riding.empty())
            return;
        Rider& turn = *riding.front();
        if (turn.context.stopRequested) {
            turn.context.connection.close();
            riding.pop_front();
            strand(riding, source);
            turn.context.reusedConnection = false;
            turn.result = TransferResult::NOTHING;
            source.arrived(turn);
            return;
        }
        report_reused_connection(turn.context, turn.parts);
        log_request(turn.context, turn.parts, turn.context.url);
    }
}

} // namespace tamrix
