// The one HTTP/1.0 GET request sent for each URL of a run, its Base64
// credentials, and sending it over the run's connection.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "http/fetch_context.h"

namespace tamrix {

// The request is built in a buffer of this size; a longer one (very long
// paths, referers or credentials) is still sent whole.
inline constexpr std::size_t REQUEST_BUFFER_SIZE = 4096;

// Writes the Base64 form (RFC 2045 alphabet, '=' padding, no line breaks) of
// length bytes of data at out, which must hold 4 * ((length + 2) / 3) bytes.
// Returns the position behind the last character; writes no terminator.
char* base64_encode(const char* data, std::size_t length, char* out);

// True when the request for parts goes to the configured HTTP proxy in
// absolute form; an https URL reaches the proxy as a tunnel instead, and the
// request inside it is the origin's.
bool through_proxy(const Settings& settings, const UrlParts& parts);

// The request-URI for the URL in parts: "/path" directly, or
// "http://host[:port]/path" through the proxy. The path is sent as written,
// but blanks and control characters are percent-encoded, so that no byte of
// the URL can end the request line or start a header line.
std::string request_uri(const UrlParts& parts, bool throughProxy);

// Writes the request text into out and returns its length. The lines in
// order: request line ("GET uri HTTP/1.0", or HTTP/1.1 with keepAlive) and
// fixed lines (with keepAlive no "Connection: close" but "Accept-Encoding:
// gzip"), Host (with ":port" unless the
// schema's default port), From, If-Modified-Since, Referer,
// Proxy-Authorization (through the proxy for an http URL, with both
// proxyUser and proxyPass; an https URL's go with the tunnel's CONNECT),
// Authorization (from server), empty line.
// Absent optional inputs leave out their line. Control bytes of the host,
// the mail address and the referer are percent-encoded like those of the
// request-URI.
std::size_t compose_request(const Settings& settings, std::string_view requestUri, std::string& out,
    std::optional<std::string_view> ifModifiedSince, const ServerEntry* server,
    std::optional<std::string_view> referer, const UrlParts& parts, bool keepAlive = false);

// The request that asks the proxy of the settings for a tunnel to the host
// and port of parts (an https URL): "CONNECT host:port HTTP/1.0", Host,
// User-Agent, Proxy-Authorization (with both proxyUser and proxyPass), the
// empty line. Control bytes and blanks of the host are percent-encoded.
std::string compose_connect(const Settings& settings, const UrlParts& parts);

// The first server entry, in list order, on the same server as url and
// below whose folder url lies; null when none. An https:// entry matches
// https:// URLs only; an http:// entry matches both schemes.
const ServerEntry* find_credentials(const Settings& settings, std::string_view url);

// Sends bytes over the fetch's connection, through its transport when it has
// one. 0 when all of them were handed over; 1 when sending failed: the entry is
// ENTRY_FAILED, and the item text and log say so. The connection stays open.
// Worker thread only.
int send_on_connection(FetchContext& fetch, std::string_view bytes);

// Sends all of bytes over the fetch's connection as send_on_connection does,
// but reports nothing: 0, or the errno of the failed send.
int send_bytes(FetchContext& fetch, std::string_view bytes);

// send_request's result when the connection was a kept one (the fetch's
// reusedConnection) and sending failed: the connection is closed, nothing is
// reported, and the request is worth sending again on a new connection.
inline constexpr int SEND_STALE = 2;

// The debug lines send_request writes before it builds the request: the
// URI, and the credentials found for url.
void log_request(FetchContext& fetch, const UrlParts& parts, std::string_view url);

// The request send_request sends for url, into request, without its debug
// lines. False when memory ran out: the entry is ENTRY_FAILED, and the item
// text and log say so.
bool build_request(FetchContext& fetch, const UrlParts& parts, std::string_view lastModified,
    std::string_view url, std::string& request);

// Builds and sends the request for url over the fetch's connection, in
// HTTP/1.1 when the fetch keeps connections (a pool). The page
// the entry was found on goes as Referer, unless that page is https:// and
// url is not. A stored
// lastModified that holds CR or LF is not sent as If-Modified-Since. Returns 0
// when it was handed to the socket; 1 when sending failed: the connection is
// then closed, the entry is ENTRY_FAILED, and the item text and log say so.
// Worker thread only.
int send_request(FetchContext& fetch, const UrlParts& parts, std::string_view lastModified,
    std::string_view url);

} // namespace tamrix
