// tamrix --export DEST [HOST ...]: the stored copies written as a browsable
// copy without a window, progress on standard error. SIGINT and SIGTERM end
// it early, with every file exported so far complete.
#pragma once

#include <string>
#include <vector>

namespace tamrix {

// The export was refused before anything was written (the folders overlap,
// a named host is not stored, ...).
inline constexpr int EXIT_EXPORT_REFUSED = 4;
// Some files could not be exported, or the export was stopped.
inline constexpr int EXIT_EXPORT_INCOMPLETE = 5;

// Runs the export; the signals must be blocked in every thread. Returns 0,
// EXIT_EXPORT_REFUSED or EXIT_EXPORT_INCOMPLETE.
int run_export_command(const std::string& dataFolder, const std::string& destination,
    const std::vector<std::string>& hosts);

} // namespace tamrix
