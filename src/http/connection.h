// Opening the connection for one URL of a run: to the URL's server, or to the
// configured HTTP proxy.
#pragma once

#include <chrono>
#include <string>

#include "base/unique_fd.h"
#include "base/url.h"
#include "http/fetch_context.h"

namespace tamrix {

// A receive that hears nothing for this long fails, so that a run on a dead
// server ends instead of waiting for ever.
inline constexpr std::chrono::seconds RECEIVE_TIMEOUT { 900 };

// Connects a blocking TCP socket to the proxy (OPT_PROXY with proxyHost set)
// or to the URL's host and port, over IPv4 or IPv6: the name (an IPv6
// literal without its brackets) is looked up for both families, then the
// addresses race (connect_race). Log lines name the host as written, brackets
// and all. On success the entry's item text becomes "connected". On failure
// the socket is closed, the item is ENTRY_FAILED, the item text and log line
// say why, and the result is invalid. Worker thread only. The lookup is not
// interruptible; the connect is when the fetch's abortableConnect is set or
// more than one address races: then Stop and Skip end it, and so does a
// Stop that came before it.
UniqueFd connect_to_server(FetchContext& fetch, const UrlParts& parts);

// The server a kept connection for parts leads to, as the run's pool keys
// it: the scheme, host (case ignored) and port of the URL, and the proxy in
// between, if any. An http URL through the proxy is sent to the proxy, so
// the proxy alone is the key; an https URL has a tunnel of its own.
std::string connection_key(const Settings& settings, const UrlParts& parts);

// What a connection taken from the pool reports in place of connecting:
// the item text "connected", and a log line that names it as kept.
void report_reused_connection(FetchContext& fetch, const UrlParts& parts);

} // namespace tamrix
