// RecordingWindow: a RunWindow for tests that records every notification in
// order, with copies of what it was handed, and answers at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "retrieval/job.h"

namespace tamrix::test {

struct Notification {
    enum Kind { RUN_ENDED, FIGURES, QUEUED, RESTORED, NEXT_ENTRY, STATUS_TEXT };

    explicit Notification(Kind what)
        : kind(what)
    { }

    Kind kind;
    RunStatistics figures {}; // FIGURES: a copy; figures.url is not kept
    std::string url; // FIGURES: the url text at the time
    std::vector<std::string> queued; // QUEUED, RESTORED: the texts of the entries
    std::vector<std::string> texts; // RESTORED: their status texts
    RecordHandle record = nullptr; // NEXT_ENTRY: the slot's value on entry; STATUS_TEXT: the record
    std::string text; // STATUS_TEXT
};

class RecordingWindow : public RunWindow {
public:
    void run_ended() override;
    void figures_changed(const RunStatistics& status) override;
    void entries_queued(StringEntry* first, std::int32_t count) override;
    void entries_restored(
        StringEntry* first, std::int32_t count, const std::vector<std::string>& texts) override;
    void next_entry(RecordHandle& currentRecord) override;
    void status_text(RecordHandle record, const char* text) override;

    // A copy of what was recorded so far; safe while the worker runs.
    std::vector<Notification> notifications() const;

    // True once run_ended has come; false after timeout.
    bool wait_for_end(std::chrono::milliseconds timeout) const;

    // Called inside run_ended, as a window that frees the job there would.
    std::function<void()> onRunEnded;

    // Each next_entry moves the slot on to the next of these handles, so
    // status texts can be matched to entries.
    std::vector<RecordHandle> records;

private:
    mutable std::mutex lock;
    mutable std::condition_variable ended;
    bool runEnded = false;
    std::vector<Notification> seen;
    std::size_t nextRecord = 0;
};

} // namespace tamrix::test
