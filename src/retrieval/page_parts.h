// Page parts a tag names: style sheets, scripts, inline frames, icons,
// responsive images and media, and what its style attribute references.
// Unlike the tag kinds of the link scanner, attributes are read in pairs, as a
// browser reads them, and character references in values are decoded.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "retrieval/scan_queue.h"

namespace tamrix {

struct PartFinder {
    // A reference as the tag gives it (decoded, blanks around it kept).
    std::function<void(std::string_view reference, PartDepth depth)> part;
    // The decoded value of a style attribute: style sheet text.
    std::function<void(std::string_view css)> style;
};

// Reads the tag text (between '<' and '>', line ends already blanks) and hands
// its parts to found, in the order: src, srcset candidates, poster, data,
// href, style. Returns true when the tag opens a STYLE element, whose text up
// to its end tag is a style sheet. scratch is reused for decoded values.
bool find_page_parts(std::string_view tag, const PartFinder& found, std::string& scratch);

// Appends text to out with the character references a URL may hold decoded:
// &amp; &lt; &gt; &quot; &apos; and numeric ones. Others stay as they are.
void decode_character_references(std::string_view text, std::string& out);

} // namespace tamrix
