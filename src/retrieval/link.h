// Links found in pages: whether a link is relative to its page, and the
// absolute URL it names there.
#pragma once

#include <string>
#include <string_view>

namespace tamrix {

// 1 when link is to be resolved against its page's URL: page.html, dir/x,
// /dir/x, ../x, #top, ?q, the empty link, and "http:" without "//" behind it.
// 0 for absolute URLs, network-path references (//host/x) and other schemes
// (mailto:, ftp:).
int is_relative_link(std::string_view link);

// Writes to out the absolute URL that a relative link names on the page
// baseUrl (an absolute URL beginning with "http://" or "https://"), whose
// scheme the result keeps. Leading "." and ".."
// segments are applied, never above the host; other dot segments stay.
// Returns 0, or -1 with out empty when the result would be longer than
// MAX_URL_LENGTH: such a link is dropped, not cut. out keeps its capacity, so
// a caller that reuses it allocates at most once.
int resolve_link(std::string_view baseUrl, std::string_view link, std::string& out);

} // namespace tamrix
