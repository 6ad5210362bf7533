// The command line of tamrix: options that override single settings for one
// start, bare start URLs and "@" URL list files.
#pragma once

#include <string>

#include "settings/settings.h"
#include "settings/string_list.h"

namespace tamrix {

inline constexpr int CMDLINE_OK = 0;
inline constexpr int CMDLINE_INVALID_OPTION = 1;
inline constexpr int CMDLINE_LIST_FILE_ERROR = 2; // an "@" list file cannot be opened

// Why parse_command_line stopped: the argument as it was given and the reason,
// a phrase for the user such as "the depth must be a number above 0".
struct CommandLineError {
    std::string argument;
    std::string reason;
};

// Applies argv[1] .. argv[argc-1] from left to right to settings and appends
// the URLs they name to startUrls (duplicate test ignoring letter case).
// Stops at the first invalid option with CMDLINE_INVALID_OPTION, or at the
// first list file that cannot be opened with CMDLINE_LIST_FILE_ERROR; what was
// applied before stays applied, and error (when given) receives the argument
// and the reason. A bare URL longer than MAX_URL_LENGTH counts as an invalid
// option, since no part of the program could fetch it whole.
// "-cN" takes 1 to MAX_CONNECTIONS fetches at once (leading digits, as -d and
// -s read theirs); 0, more, or no digits are an invalid option.
// "-wSECONDS" sets waitMillis from parse_wait_seconds and "-w-" turns the
// wait off; any other value, "-w" alone too, is an invalid option.
// Prints nothing. Requests for help or the version are no options here: the
// program answers them before it parses (find_command_request).
int parse_command_line(int argc, const char* const* argv, StringList& startUrls, Settings& settings,
    CommandLineError* error = nullptr);

// What a command line may ask for instead of a start.
enum class CommandRequest { NONE, HELP, VERSION, PROXY_CA, EXPORT };

struct CommandRequestAt {
    CommandRequest request = CommandRequest::NONE;
    int index = 0; // of the request in argv; the arguments before it still count
};

// The first request among argv[1] .. argv[argc-1]: "-h" (either case, with
// anything after the letter, so "-help" serves too) or "--help" for help,
// "--version" for the version, "--proxy-ca" for the local proxy's CA,
// "--export" for an export (the arguments behind it are its own). NONE
// when there is none.
CommandRequestAt find_command_request(int argc, const char* const* argv);

} // namespace tamrix
