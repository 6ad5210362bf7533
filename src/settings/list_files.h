// The two text files read at start-up: URL list files named with "@" on the
// command line, and "filter.lst", the local proxy's URL filter.
#pragma once

#include <string>

#include "settings/settings.h"
#include "settings/string_list.h"

namespace tamrix {

inline constexpr const char* FILTER_LIST_FILE = "filter.lst";

// Results of the list-file loaders.
inline constexpr int LIST_FILE_OK = 0;
inline constexpr int LIST_FILE_UNREADABLE = 2; // missing, not a file, or no read access

// Cleans one line in place and returns it: leading blanks and tabs go, each
// further run of blanks and tabs shrinks to its first character, and the line
// ends at its end, a NUL, a newline or ";" (a comment). A run of blanks before
// the end leaves one behind.
std::string& trim_line(std::string& line);

// Appends every non-empty trimmed line of the file to list with depth 1, no
// parent and the duplicate test. Lines come in pieces of at most
// MAX_LIST_LINE_LENGTH characters; a CR before a line feed is part of the
// line end. Returns LIST_FILE_OK, or LIST_FILE_UNREADABLE when the file cannot
// be opened or is a folder; errorNumber (when given) then receives the
// system's reason (EISDIR for a folder).
int load_url_list(const std::string& path, StringList& list, int* errorNumber = nullptr);

// Reads the filter file (by default "filter.lst" in the current folder) into
// settings.filters, in reverse file order. A trimmed line counts when it starts
// with "P", "S" or "I" and a blank; the pattern is the rest. Other lines are
// ignored. Returns LIST_FILE_OK or LIST_FILE_UNREADABLE; callers may ignore it.
int load_filter_list(Settings& settings, const std::string& path = FILTER_LIST_FILE);

} // namespace tamrix
