// The text of the main window's status line: the URL in work on the first
// line, the run's counters on the second.
#pragma once

#include <string>

#include "retrieval/job.h"

namespace tamrix {

std::string format_statistics(const RunStatistics& statistics);

} // namespace tamrix
