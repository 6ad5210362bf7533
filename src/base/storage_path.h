// The local storage tree: which file under the data folder holds the copy of
// a URL (one folder per host, then the URL's path), shared by the retrieval
// run and the proxy, and the creation of the folders a new file needs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"

namespace tamrix {

// Local names longer than this are not used: the run refuses the URL with
// "URL too long!", the proxy treats it as not stored.
inline constexpr std::size_t MAX_LOCAL_NAME_LENGTH = 260;

// Writes to out "<dataPath>/<host>/<path>" (or "<host>/<path>" without a data
// folder; an empty dataPath counts as none), with the path's escapes decoded,
// '"' '*' ':' '<' '>' '?' '|' turned into '.', dot segments removed and
// "index.html" appended to a name that ends in '/'. Schema, port and fragment
// take no part. An IPv6 literal host's folder is its canonical form in
// brackets, the ':' turned into '.' as in the path ("[::1]" and "[0:0::1]"
// are "[..1]"). Returns 0, or -1 with out empty when the URL has no host or
// its host is empty, starts with '.', holds '\\', or starts with '[' and is
// no IPv6 literal (a zone id included): the name then always lies inside
// "<dataPath>/<host folder>/". The length is not checked here. out keeps its
// capacity, so a caller that reuses it allocates at most once.
int local_file_name(
    std::optional<std::string_view> dataPath, const UrlParts& parts, std::string& out);

// Decodes "%XY" escapes (X, Y hexadecimal digits) of text in place; a '%'
// without two such digits stays. A sequence giving the byte 0 ends the text.
void percent_decode(std::string& text);

// The same over text[0, length); returns the new length.
std::size_t percent_decode(char* text, std::size_t length);

// Creates the missing folders on the way to fileName, top down, but not the
// file. Stops at the first level that exists (as anything). Failures are not
// reported: they show when the file is created.
void ensure_folders(const std::string& fileName);

} // namespace tamrix
