// The program entry of tamrix: profile, filter list and command line into
// the settings, the main window and the local proxy, the message loop, and
// the profile written back after a start without arguments.
#pragma once

#include "settings/settings.h"
#include "settings/string_list.h"

namespace tamrix {

// The program ends without a window when no display can be reached and no
// URL was given.
inline constexpr int EXIT_NO_WINDOW_SYSTEM = 10;

// --proxy-ca could neither make nor load the local proxy's CA.
inline constexpr int EXIT_PROXY_CA_FAILED = 3;

// Runs the program on the calling (main) thread and returns its exit code:
// 0, the command line's 1 or 2, EXIT_PROXY_CA_FAILED, the export's codes or
// EXIT_NO_WINDOW_SYSTEM, before finish_standard_streams adds the write
// errors (standard_streams.h). settings and startUrls must outlive the process's other threads (the
// proxy's threads are never stopped), so the caller ends the process without destroying them.
// SIGINT and SIGTERM must be blocked before the call, in every thread.
int program_entry(int argc, char** argv, Settings& settings, StringList& startUrls);

} // namespace tamrix
