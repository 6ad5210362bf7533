// An export run from the window: the engine on a worker thread while a modal
// progress dialog shows the files handled, with a Cancel that ends it early.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "export/site_export.h"

class QWidget;

namespace tamrix {

inline constexpr int ID_EXPORT_PROGRESS = 1910;
inline constexpr int ID_EXPORT_PROGRESS_CANCEL = 2;

inline constexpr const char* EXPORT_PROGRESS_TEXT = "Exporting the stored copies...";
inline constexpr const char* EXPORT_CANCELLING_TEXT = "Ending the export...";

// Failure lines kept for the user; an export into a folder that refuses
// every file would otherwise gather one line per stored copy.
inline constexpr std::size_t EXPORT_FAILURE_LINES = 200;

// What does the export: export_site, or a stand-in in tests. Called on the
// worker thread; it tells its observer on that thread.
using ExportEngine = std::function<ExportSummary(const ExportRequest&, ExportObserver&)>;

struct ExportOutcome {
    ExportSummary summary;
    // "name: reason" for the first EXPORT_FAILURE_LINES failures, in the
    // order the engine told them.
    std::vector<std::string> failures;
    // The event loops were told to end (the program quits) before the
    // export did: it was cancelled, and nobody is to be asked anything now.
    bool interrupted = false;
};

// GUI thread. Runs engine(request) on a thread of its own with a modal
// progress dialog over owner, its range from the engine's started() and
// progress(). Cancel (also Esc and the close box) sets the request's cancel
// flag; the dialog stays until the engine has returned. request.cancel is
// replaced by a flag of this run. Returns once the worker has been joined,
// also when the program's event loops end meanwhile.
ExportOutcome run_export_with_progress(
    QWidget* owner, ExportRequest request, const ExportEngine& engine = export_site);

} // namespace tamrix
