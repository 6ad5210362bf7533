// RunWindow: how a retrieval run reports to the window that shows it. The
// worker calls one method per notification; the window handles it on its own
// thread while the worker waits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/non_copyable.h"

namespace tamrix {

struct RunStatistics;
struct StringEntry;

// The window's handle of the list record of the entry in work. Only the
// window gives it a meaning; the run stores it and passes it back.
using RecordHandle = void*;

class RunWindow : NonMovable {
public:
    RunWindow() = default;
    virtual ~RunWindow() = default;

    // The run has ended. Called on the worker thread; returns when the window
    // has handled it. The worker's last access to the job and the window: the
    // window may free the job inside this call.
    virtual void run_ended() = 0;

    // The figures changed. Called on the worker thread; returns when the
    // window has handled it. status is valid for the call only.
    virtual void figures_changed(const RunStatistics& status) = 0;

    // count entries were queued, first and those following it by next.
    // Called on the worker thread; returns when the window has handled it.
    // The entries live as long as the job.
    virtual void entries_queued(StringEntry* first, std::int32_t count) = 0;

    // A continued run starts with the count entries, first and those
    // following it, that its interrupted run ended: they are shown with their
    // states and texts (one per entry, valid for the call only) and are never
    // in work, so next_entry goes past them. Called on the worker thread
    // before any other entry is queued; returns when the window has handled it.
    virtual void entries_restored(
        StringEntry* first, std::int32_t count, const std::vector<std::string>& texts)
        = 0;

    // Before each entry and once after the last: the window marks the record
    // in currentRecord with its entry's state and moves the slot on to the
    // next record. Called on the worker thread; returns when the window has
    // handled it.
    virtual void next_entry(RecordHandle& currentRecord) = 0;

    // The entry in work, whose record is record, got a new status text.
    // Called on the worker thread; returns when the window has handled it.
    // text is valid for the call only.
    virtual void status_text(RecordHandle record, const char* text) = 0;
};

} // namespace tamrix
