// What the rewriters of an export ask about each reference they find in a
// page or a style sheet: whether it is to be written anew, and as what.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tamrix {

// FOLDER: the reference names a folder (APPLET CODEBASE), not a file.
enum class ReferenceRole { FILE, FOLDER };

// reference is the text as a browser reads it: character references and CSS
// escapes decoded, blanks around it kept. Returns true with replacement set
// to the URL to put in its place, or false to leave the reference exactly as
// written. The replacement is a URL; the rewriter escapes it for where it
// goes (an attribute value, a CSS string, an unquoted url()).
using ReferenceMap
    = std::function<bool(std::string_view reference, ReferenceRole role, std::string& replacement)>;

} // namespace tamrix
