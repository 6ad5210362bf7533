// PacedStart: a request's start under the run's pacing (retrieval/request_pacing.h):
// the time reserved for it and the wait until then, which Stop and Skip end
// at once; and the pause a server asks for with Retry-After.
#pragma once

#include <optional>
#include <string>

#include "base/url.h"
#include "http/fetch_context.h"
#include "http/response_info.h"
#include "retrieval/request_pacing.h"

namespace tamrix {

// The server a request counts against: the scheme, host (case ignored) and
// port of its URL, as the connection pool keys a server reached directly.
// A proxy in between does not join two servers into one: the wait is for
// the server that answers.
std::string pacing_key(const UrlParts& parts);

// One request's place in its server's pacing.
struct PacedStart {
    RequestPacing* pacing = nullptr; // null: the request starts at once, as without a wait
    // Its start once reserved; a request sent again (on a new connection
    // after a kept one failed) keeps it.
    std::optional<RequestPacing::Clock::time_point> at;
};

// Before a request goes out: reserves its start unless start.at holds one,
// and waits until then, with the item text "waiting" and a debug line.
// Meanwhile the fetch's slot holds one end of a socket pair, so that Stop
// and Skip (abort() from another thread) end the wait at once; a Stop that
// came before is seen too. True when the request may go; false when the
// wait was ended early, reported as the entry's failure. Called on the
// thread that runs the fetch, while its slot holds no connection; the slot
// is empty again when this returns.
bool wait_for_start(FetchContext& fetch, const UrlParts& parts, PacedStart& start);

// The debug line of a wait of duration for the server of parts ("* Waiting
// 0.35 s before the next request to 'host:port'."); asked: a Retry-After of
// the server's decided it. Nothing for less than a millisecond.
void report_wait(FetchContext& fetch, const UrlParts& parts,
    RequestPacing::Clock::duration duration, bool asked);

// Stop or Skip ended the wait for the server of parts: the entry failed.
void report_wait_ended(FetchContext& fetch, const UrlParts& parts);

// When a 429 or 503 reply's Retry-After lets the next request start;
// nullopt for another status and for a Retry-After that does not read.
std::optional<RequestPacing::Clock::time_point> pause_asked(
    const ResponseInfo& info, RequestPacing::Clock::time_point now);

// After a reply read under pacing: the server of parts is held for the
// pause it asked for, if any, so that no request of the run, fetched ahead
// or not, goes to it before. Nothing without pacing.
void keep_pause(const PacedStart& start, const UrlParts& parts, const ResponseInfo& info);

} // namespace tamrix
