// The command line of tamrix: options that override single settings for one
// start, bare start URLs and "@" URL list files.
#pragma once

#include "settings/settings.h"
#include "settings/string_list.h"

namespace tamrix {

inline constexpr int CMDLINE_OK = 0;
inline constexpr int CMDLINE_INVALID_OPTION = 1;
inline constexpr int CMDLINE_LIST_FILE_ERROR = 2; // an "@" list file cannot be opened

// Applies argv[1] .. argv[argc-1] from left to right to settings and appends
// the URLs they name to startUrls (duplicate test ignoring letter case).
// Stops at the first invalid option with CMDLINE_INVALID_OPTION, or at the
// first list file that cannot be opened with CMDLINE_LIST_FILE_ERROR; what was
// applied before stays applied. A bare URL longer than MAX_URL_LENGTH counts as
// an invalid option, since no part of the program could fetch it whole.
// "-cN" takes 1 to MAX_CONNECTIONS fetches at once (leading digits, as -d and
// -s read theirs); 0, more, or no digits are an invalid option.
// Prints nothing.
int parse_command_line(
    int argc, const char* const* argv, StringList& startUrls, Settings& settings);

} // namespace tamrix
