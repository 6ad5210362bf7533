// ReplyHead: the status line and header lines of a run's reply, read into its
// ResponseInfo and, on a kept connection, into its framing. Pure: what the
// reader logs and reports about them is the reader's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/reply_framing.h"
#include "http/response_info.h"

namespace tamrix {

// Recognised header lines, in the order they are tested.
inline constexpr int HDR_CONTENT_TYPE = 0;
inline constexpr int HDR_CONTENT_LENGTH = 1;
inline constexpr int HDR_DATE = 2;
inline constexpr int HDR_EXPIRES = 3;
inline constexpr int HDR_LAST_MODIFIED = 4;
inline constexpr int HDR_LOCATION = 5;
inline constexpr int HDR_SERVER = 6;
inline constexpr int HDR_RETRY_AFTER = 7;

// 1 when line begins with name, ignoring case, directly followed by ':'.
int match_header_name(std::string_view line, std::string_view name);

// The HDR_ kind of line, or -1. For a recognised line, value is what follows
// the first blank and any blanks after it (empty when the line has no blank).
int classify_header(std::string_view line, std::string_view& value);

// What a line of the head means for the reply.
enum class HeadLine : std::uint8_t {
    GO_ON,
    NOT_HTTP, // a status line that does not begin "HTTP/"
    UNSUPPORTED_VERSION, // a status line of another version than 1.x
    TOO_LARGE, // a Content-Length above the size limit
};

class ReplyHead {
public:
    // sizeLimit: the largest body wanted, when there is a limit. With
    // keepAlive the framing is read too.
    ReplyHead(ResponseInfo& reply, bool keepAlive, std::optional<std::uint64_t> sizeLimit);

    // The first line of the reply: its status code goes to the info.
    HeadLine status_line(std::string_view line);

    // Any later line: the fields the run keeps go to the info.
    HeadLine header_line(std::string_view line);

    // What follows the status line's first blank ("404 Not Found").
    const std::string& status_text() const { return statusText; }

    // An interim 1xx reply on a kept connection, which the final one follows.
    bool interim() const;

    // A Content-Length line was read.
    bool length_announced() const { return lengthAnnounced; }

    const ReplyFraming& framing() const { return bodyFraming; }

    // After an interim reply: the next status line starts a head again, on
    // the info as it was before the interim one.
    void restart(const ResponseInfo& before);

private:
    ResponseInfo& info;
    const bool keepAlive;
    const std::optional<std::uint64_t> limit;
    std::string statusText;
    bool lengthAnnounced = false;
    ReplyFraming bodyFraming;
};

} // namespace tamrix
