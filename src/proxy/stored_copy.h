// Answering a GET or HEAD request from the stored copy of its URL: a status
// line of the proxy's own, the headers kept with the file, and for GET the
// file's bytes. The origin server is not asked.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "base/unique_fd.h"
#include "http/socket_reader.h"
#include "proxy/head_readers.h"
#include "proxy/line_buffer.h"
#include "proxy/request_settings.h"

namespace tamrix {

// Longest stored header value sent; a longer one's line is left out.
inline constexpr std::size_t MAX_STORED_HEADER_VALUE = 99;

// Fills fileName with the local file name of the request line's target (the
// text behind the first blank, up to the next blank), mapped under dataPath
// as the retrieval run stores it: port and fragment take no part, the scheme
// is not examined. Returns 0, or -1 with fileName empty when there is no
// blank, no host, no name from the mapping, a name longer than
// MAX_LOCAL_NAME_LENGTH, or one with a component below the data folder that
// starts with "." (hidden files, a run's unfinished temporary files).
int stored_copy_path(const std::shared_ptr<const std::string>& dataPath,
    std::string_view requestLine, std::string& fileName);

// A stored copy, open for reading, and what fstat said of it.
struct StoredCopy {
    UniqueFd file;

    struct stat info { };
};

// The stored copy of the request line's URL (see stored_copy_path), under the
// rules serve_stored_copy gives; nothing when there is none.
std::optional<StoredCopy> open_stored_copy(
    const std::shared_ptr<const std::string>& dataPath, std::string_view requestLine);

// True when host has a folder of its own in the data folder, reached as
// stored copies are (no link, no hidden name): the proxy may have copies of
// its URLs to serve.
bool has_stored_host(const std::shared_ptr<const std::string>& dataPath, std::string_view host);

// Appends the Content-Length line (when info is given) and the stored header
// lines of the open file, as send_stored_headers sends them. The open file
// answers, not its name: a newer copy renamed over it meanwhile does not mix
// its headers into this one's reply.
void append_stored_headers(std::string& head, int file, const struct stat* info);

// Sends "Content-Length" (when the size of the open file is known) and then
// Last-Modified, Content-Type, Date and Expires from the file's attributes,
// in that order; a missing, malformed or overlong attribute (or one holding
// a line end) gives no line.
void send_stored_headers(int socket, int file);

// Answers the request from its stored copy and returns 0 (also when sending
// failed part way), or returns -1 having sent nothing when there is no
// usable stored copy: no file name, or no regular file that can be opened
// below the data folder without passing a symbolic link, or one that lacks
// the origin attribute a run writes with each copy (user.xdg.origin.url or
// .SUBJECT), so was not stored by a run.
// The body goes out only when the line begins with "GET ". line holds the
// request line and may be reused for the body; only the reader's socket is used.
// head, when given, leaves the head readers once a copy is found: the rest of
// the head is not read.
int serve_stored_copy(const ProxyRequestSettings& settings, SocketReader& reader,
    ProxyLineBuffer& line, HeadReaders::Entry* head = nullptr);

} // namespace tamrix
