// One whole run of a start URL on the default switches, with no retries and
// the debug log, for tests that look at one item's end: its state, the
// status texts the window was shown and the log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "support/temp_dir.h"

namespace tamrix::test {

struct SingleRunResult {
    std::int32_t state = -1; // the first entry's; -1 when no run started
    std::vector<std::string> itemTexts;
    std::string log;
};

// settings gets the default switches, no retries and the debug log in
// dir/run.log; the data folder and the rest are the caller's.
SingleRunResult run_once(Settings& settings, const TempDir& dir, const std::string& startUrl);

} // namespace tamrix::test
