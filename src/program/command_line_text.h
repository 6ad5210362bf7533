// What the program prints about its own command line: the usage summary of
// -h / --help, the version line of --version, and the one line that says why
// a command line was refused.
#pragma once

#include <string>

#include "settings/command_line.h"

namespace tamrix {

// The usage summary: every option, list files, the run without a display and
// the exit codes, in lines shorter than 80 columns.
std::string usage_text();

// "tamrix <version>" and a line feed; the version is the build's project version.
std::string version_line();

// Arguments longer than this are shown cut, with "..." after them: the line
// must still name the argument, and a 600-character URL would bury the reason.
inline constexpr std::size_t SHOWN_ARGUMENT_LENGTH = 60;

// "tamrix: ARGUMENT: REASON" and a line feed for the parser's result; an
// invalid option (CMDLINE_INVALID_OPTION) also points to the help. The
// argument is written terminal-safe: it may hold any bytes.
std::string command_line_error_line(const CommandLineError& error, int result);

} // namespace tamrix
