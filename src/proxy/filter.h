// The proxy's URL filter: whether a GET or HEAD request line, or the target
// of a CONNECT, matches an entry of the filter list read from "filter.lst".
// Comparisons are byte for byte and case-sensitive; nothing is decoded. In
// the tests below, L is the request line without its line end, B its first
// blank and T the text behind B.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace tamrix {

// 1 when some entry of filters matches request_line, else 0. An entry of an
// unknown kind matches nothing.
int url_is_filtered(const std::vector<FilterEntry>& filters, std::string_view requestLine);
int url_is_filtered(const Settings& settings, std::string_view requestLine);

// The same for a request line whose target is an "https://" URL (one read
// inside a TLS session the proxy ends itself): prefix and substring entries
// are compared with the text behind "https://" instead, byte for byte.
int https_url_is_filtered(const std::vector<FilterEntry>& filters, std::string_view requestLine);

// 1 when some entry of filters matches a CONNECT to host:port, else 0. The
// target is taken as the two URLs "https://host/" and "https://host:port/";
// an entry matches when it matches either. Prefix and substring entries are
// compared with the text behind "https://" (up to and including the final
// slash); a suffix entry as for the request line "CONNECT <url> HTTP/1.0".
// Unlike request lines, these are compared ignoring the case of ASCII
// letters, as host names are.
int connect_is_filtered(
    const std::vector<FilterEntry>& filters, std::string_view host, std::uint16_t port);

// FILTER_PREFIX: T begins with "http://" and the text behind it begins with
// the pattern.
int filter_prefix_matches(std::string_view requestLine, std::string_view pattern);

// FILTER_SUFFIX: the pattern stands directly in front of the first "?" of L,
// or, without one, in front of the last blank of L. The scheme is not looked at.
int filter_suffix_matches(std::string_view requestLine, std::string_view pattern);

// FILTER_SUBSTRING: T begins with "http://" and the pattern occurs in the
// text behind it, up to the end of L (the protocol version included).
int filter_substring_matches(std::string_view requestLine, std::string_view pattern);

} // namespace tamrix
