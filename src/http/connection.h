// Opening the connection for one URL of a run: to the URL's server, or to the
// configured HTTP proxy.
#pragma once

#include <chrono>

#include "base/unique_fd.h"
#include "base/url.h"
#include "retrieval/job.h"

namespace tamrix {

// A receive that hears nothing for this long fails, so that a run on a dead
// server ends instead of waiting for ever.
inline constexpr std::chrono::seconds RECEIVE_TIMEOUT { 900 };

// Connects a blocking IPv4 TCP socket to the proxy (OPT_PROXY with proxyHost
// set) or to the URL's host and port. The name is looked up first (IPv4 only),
// then read as a dotted-decimal address. On success the entry's item text
// becomes "connected". On failure the socket is closed, currentEntry is
// ENTRY_FAILED, the item text and log line say why, and the result is
// invalid. Worker thread only. The lookup is not interruptible; the connect
// is only when the job's abortableConnect is set.
UniqueFd connect_to_server(RetrievalJob& job, const UrlParts& parts);

// Item texts go to the window with the entry's record; a job without a
// window sends none. Shared by the steps of one fetch.
void send_item_text(RetrievalJob& job, const char* text);

// Marks the entry in work failed, if there is one.
void fail_entry(RetrievalJob& job);

} // namespace tamrix
