// Reading the reply to a run's request: status line and header, and for 200
// the body into the URL's file, with size limit, length check and rate.
#pragma once

#include <cstddef>
#include <string_view>

#include "http/fetch_context.h"
#include "http/received_body.h"
#include "http/reply_head.h"
#include "http/response_info.h"

namespace tamrix {

// Header lines are read into a buffer of this size (at most 4095 characters;
// a longer line comes in pieces); body blocks are at most this long.
inline constexpr std::size_t HEADER_LINE_BUFFER_SIZE = 4096;

// A reply whose header (status line, header lines and their line ends) is
// longer than this is given up: every header line is logged, and the log must
// not grow without bound from one reply.
inline constexpr std::size_t MAX_HEADER_BYTES = std::size_t { 1024 } * 1024;

// Results of read_response.
inline constexpr int RESPONSE_READ = 0; // header read; a 200 body is stored
inline constexpr int RESPONSE_GIVE_UP = 1; // not HTTP/1.x, or too large: no retry
inline constexpr int RESPONSE_RETRY = 2; // receive, file or length failure: worth a retry
// On a kept connection (the fetch's reusedConnection): nothing of a reply came
// before the connection failed or ended. Nothing is reported; the request is
// worth sending again on a new connection.
inline constexpr int RESPONSE_STALE = 3;

// Reads the reply on the fetch's connection into info, for the entry in work.
// A 200 body goes to a temporary file beside info.localPath, which replaces
// the stored copy only when the reply ends well (also when cut at maxSize),
// taking over the attributes of the old copy; on failure the old copy stays
// as it was. Below the data folder (info.treeStart) no symbolic link is
// followed: one on the way, or under the copy's name, is a file that cannot
// be created. A header that breaks off before its empty line fails as
// "incomplete" (retry), one longer than MAX_HEADER_BYTES as "header too long". Figures go to the
// window after every block. The connection stays open on every path. Worker thread only.
//
// When the fetch keeps connections (a pool), the reply is read as HTTP/1.1:
// interim 1xx replies are skipped, a body ends by its length, its chunks or
// the close, a gzip-compressed 200 body is stored decoded (the byte counts
// are those received), a short body of another status is read and dropped,
// and info.keepConnection tells whether the connection may be kept.
int read_response(FetchContext& fetch, ResponseInfo& info);

// read_response in two steps, for a reply received before the worker
// reaches its entry. The first reads as read_response does but leaves a 200
// body in body, not yet under the copy's name (the length stored is in
// body.bytes; info.contentLength keeps the announced one). Any thread, on a
// fetch of its own.
int receive_response(FetchContext& fetch, ResponseInfo& info, ReceivedBody& body);

// The second: a waiting body takes its copy's name, and the item text and
// log say how much came how fast; RESPONSE_READ, or RESPONSE_RETRY when the
// name cannot be taken (the copy stays as it was). Without a waiting body,
// RESPONSE_READ at once. Worker thread only.
int keep_received_body(FetchContext& fetch, ResponseInfo& info, ReceivedBody& body);

} // namespace tamrix
