// Where each stored copy goes below the export folder, and the relative
// links between exported files. A browser that opens files from disk decides
// a file's type by its name, so pages and style sheets get the extension
// their Content-Type calls for; every other name is the stored one.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "export/stored_copies.h"

namespace tamrix {

enum class CopyKind { PAGE, STYLE_SHEET, OTHER };

// By the Content-Type's media type; without one, by the name's extension.
CopyKind kind_of(std::string_view contentType, std::string_view below);

// The exported names of copies (sorted by below), index for index. An added
// extension that would meet another copy's name, or a folder, takes a
// number: "page" and "page.html" both stored give "page.1.html" and
// "page.html".
std::vector<std::string> export_names(const std::vector<ExportSource>& copies);

// The stored names of an export and where each went; what a reference is
// looked up in.
class ExportedNames {
public:
    void add(const std::string& below, const std::string& exported);
    // The exported name of a stored name; nullptr when it is not exported.
    const std::string* find(const std::string& below) const;
    // Whether any exported copy lies in the folder (ending in '/').
    bool has_folder(const std::string& folder) const;

private:
    std::unordered_map<std::string, std::string> names;
    std::unordered_set<std::string> folders;
};

// Appends to out the link from the exported file from to the exported file
// or folder (ending in '/') to, both below the export folder: "../" steps
// and the rest of to, with every character outside the plain ones of a URL
// path percent-encoded, so that no part of a file name is read as a query,
// a fragment, an escape or a scheme.
void append_relative_link(std::string_view from, std::string_view to, std::string& out);

// Appends text percent-encoded as append_relative_link does; '/' stays.
void append_path_encoded(std::string_view text, std::string& out);

} // namespace tamrix
