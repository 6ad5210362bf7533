// Rewrites the references of a style sheet (url() values, @import strings,
// the strings of image-set()) held whole in memory.
#pragma once

#include <string>
#include <string_view>

#include "export/reference_map.h"

namespace tamrix {

// Appends sheet to out with every reference that map replaces written in its
// place, escaped for its place; every other byte stays as it was. The
// references are those the style sheet scanner reports; one it reports as
// too long, or cannot finish, is left as written. Returns the number of
// references replaced.
std::size_t rewrite_css(std::string_view sheet, const ReferenceMap& map, std::string& out);

} // namespace tamrix
