// The export: the stored copies of a data folder written beside it as a
// browsable copy, plain files with relative links that open from disk
// without the proxy. The data folder is only read; an export into the same
// destination again writes only what changed since.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "base/non_copyable.h"
#include "export/destination_check.h"

namespace tamrix {

struct ExportRequest {
    std::string dataFolder; // the data folder; empty: the current folder
    std::string destination; // made when missing
    std::vector<std::string> hosts; // host folders to export; empty: every stored host
    // Set from any thread to end the export early: files already exported
    // stay valid, the rest is left for the next export.
    const std::atomic<bool>* cancel = nullptr;
};

// Told what happens, always on the thread that called export_site.
class ExportObserver : NonMovable {
public:
    ExportObserver() = default;
    virtual ~ExportObserver() = default;

    // Once, when the stored copies are known.
    virtual void started(std::size_t files, std::size_t hosts) = 0;
    // done of total files handled; at most every EXPORT_PROGRESS_INTERVAL_MS,
    // and once at the end.
    virtual void progress(std::size_t done, std::size_t total) = 0;
    // One file (its name below the destination) that could not be exported.
    virtual void failed(const std::string& name, const std::string& reason) = 0;
};

inline constexpr int EXPORT_PROGRESS_INTERVAL_MS = 100;

struct ExportSummary {
    // Not empty when the export did not start (the destination lies inside
    // the data folder, a named host is not stored, ...): a sentence for the
    // user. Nothing was written then.
    std::string refusal;
    std::size_t files = 0; // stored copies exported
    std::size_t written = 0; // of them written at this export
    std::size_t removed = 0; // exported files whose stored copy is gone
    std::size_t failures = 0;
    bool cancelled = false;

    bool ok() const { return refusal.empty() && failures == 0 && !cancelled; }
};

// Runs the whole export on the calling thread and threads of its own.
ExportSummary export_site(const ExportRequest& request, ExportObserver& observer);

// The host folders of dataFolder that hold stored copies, sorted; what a
// user may choose from. Empty when there are none or the folder cannot be
// read.
std::vector<std::string> stored_hosts(const std::string& dataFolder);

} // namespace tamrix
