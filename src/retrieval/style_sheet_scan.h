// Reads a stored style sheet back and queues what it references (imported
// sheets, images, fonts) as page parts, resolved against the sheet's own URL.
#pragma once

#include <string>

#include "base/unique_fd.h"

namespace tamrix {

class StringList;
struct RetrievalJob;

// As scan_page, for the style sheet job.currentUrl stored in sheet (fileName
// only names it in the log): the references of url() and @import, taken as
// page parts at depth 0, their scans counted a step beyond the sheet's
// (job.currentScanDepth). The sheet is read in blocks, never whole. Worker
// thread only; job.settings must be set.
void scan_style_sheet(
    RetrievalJob& job, const std::string& fileName, UniqueFd sheet, StringList& queue);

} // namespace tamrix
