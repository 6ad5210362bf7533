// The URL model: a URL text split into schema, host, port, path and fragment,
// and the tests the run, the link scanner and the proxy apply to URL texts.
// Nothing here normalises a URL: parts are kept exactly as written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/non_copyable.h"

namespace tamrix {

inline constexpr std::uint16_t DEFAULT_HTTP_PORT = 80;
inline constexpr std::uint16_t DEFAULT_HTTPS_PORT = 443;

// One URL split into parts, owning its texts. Every text is NUL-terminated
// and lives in buffer, a copy of the URL whose separators were overwritten
// with NUL; null means absent. A move takes the buffer and the texts along
// and leaves the record it came from empty, as a default one is.
struct UrlParts : private NonCopyable {
    UrlParts() = default;
    UrlParts(UrlParts&& other) noexcept;
    UrlParts& operator=(UrlParts&& other) noexcept;
    ~UrlParts() = default;

    const char* schema = nullptr; // text before the first ':', blanks skipped
    // Between "//" and ':', '/' or the end; may be empty. An IPv6 literal is
    // kept with its brackets ("[::1]"), as written; one whose ']' is missing,
    // or is followed by anything but ':', '/', '?', '#' or the end, leaves
    // the URL without a host. A '?' or '#' right behind the ']' gives no path.
    const char* host = nullptr;
    // When none is given: DEFAULT_HTTPS_PORT for "https", else DEFAULT_HTTP_PORT.
    std::uint16_t port = 0;
    const char* path = nullptr; // behind the host's '/', query included, up to '#'
    const char* fragment = nullptr; // behind the first '#' of the path part
    std::unique_ptr<char[]> buffer;
};

// The parts of text (up to its first NUL, if any). Never fails: an unusable
// URL shows as absent parts. Allocates once, for the buffer; when memory is
// short, the record is empty (port 0 too).
[[nodiscard]] UrlParts parse_url(std::string_view text);

// True when the schema is "https" in any letter case: fetched over TLS.
bool is_secure_schema(const char* schema);

// True when the URL text's schema is "https" in any letter case.
bool is_secure_url(std::string_view url);

// The port a URL of this schema has when it names none.
std::uint16_t default_port(const UrlParts& parts);

// 1 when both URLs have a host and the hosts are equal ignoring letter case,
// or both are IPv6 literals of one address ("[::1]", "[0:0::1]"); schema and
// port do not count. Else 0.
int same_server(std::string_view urlA, std::string_view urlB);

// 1 when url begins with the folder of baseUrl (its text up to and including
// its last '/'), ignoring letter case; 0 when it does not or baseUrl has no '/'.
// Where one is "http://" and the other "https://", and neither names a port,
// the texts behind the "//" are compared: a site that moved to HTTPS stays
// one folder tree. When both hosts are IPv6 literals, they are compared in
// canonical form: every spelling of one address is one folder tree.
int lies_below(std::string_view baseUrl, std::string_view url);

// 1 when the extension of url is an item of list, ignoring letter case. The
// extension is what follows the last '.' of the last segment (query and
// fragment included), "html" when that segment has no dot. Items are
// separated by any mixture of blanks, commas and semicolons. 0 when list is
// absent.
int has_listed_extension(std::string_view url, std::optional<std::string_view> list);

} // namespace tamrix
