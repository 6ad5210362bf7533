// Rewrites the references of an HTML page held whole in memory: the
// attributes that name links, images, applets and page parts, srcset lists,
// style attributes and STYLE elements. BASE href is removed, since every
// reference written is relative to the page's own file.
#pragma once

#include <string>
#include <string_view>

#include "export/reference_map.h"

namespace tamrix {

// Appends page to out with every reference that map replaces written in its
// place; every other byte (encoding, markup, comments, script text) stays as
// it was. Attributes are read in pairs, as a browser reads them; a tag that
// cannot be read to its end is left as written. Returns the number of
// references replaced plus BASE hrefs removed.
std::size_t rewrite_html(std::string_view page, const ReferenceMap& map, std::string& out);

} // namespace tamrix
