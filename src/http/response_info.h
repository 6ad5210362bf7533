// ResponseInfo: the record of one reply, owned by the retrieval run: what the
// run acts on (status, new location, content type) and what is stored with
// the file (header texts, parsed Last-Modified).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "settings/limits.h"

namespace tamrix {

// Longest header values kept; a longer Content-Type or date text is cut to
// this length, a longer Location is dropped (a cut one would name another URL).
inline constexpr std::size_t MAX_CONTENT_TYPE_LENGTH = 99;
inline constexpr std::size_t MAX_DATE_TEXT_LENGTH = 79;
inline constexpr std::size_t MAX_LOCATION_LENGTH = MAX_URL_LENGTH;

struct ResponseInfo {
    std::int32_t statusCode = 0; // 0 until a status line with a non-zero code was read
    std::string contentType; // up to its first ';'
    std::int64_t contentLength = 0; // announced; after a stored 200 body, the bytes stored
    std::string date;
    std::string expires; // the stored value until the reply brings one
    std::string lastModified; // the stored value until the reply brings one
    std::string location;
    // Delta-seconds or a date (http/retry_after.h); kept for the run only,
    // never stored with the file.
    std::string retryAfter;
    std::string localPath; // the URL's file under the data folder
    // Where the data folder ends in localPath: from here on ("<host>/<path>")
    // no name is resolved through a symbolic link. Set with localPath.
    std::size_t treeStart = 0;
    std::uint16_t lastModifiedDate = 0; // packed file date of Last-Modified; 0 when none
    std::uint16_t lastModifiedTime = 0; // packed file time of Last-Modified; 0 when none
    bool noStoredCopy = false; // the file was missing when its attributes were loaded
    // On a kept connection: the reply ended where its framing said, and the
    // connection may carry the next request.
    bool keepConnection = false;
    // With keepConnection: the reply came in HTTP/1.1, so the server takes
    // requests sent before the replies to the earlier ones have ended.
    bool pipelining = false;
};

} // namespace tamrix
