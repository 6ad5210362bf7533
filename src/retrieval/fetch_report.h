// FetchReport: what a transfer made ahead of its turn reports (log lines,
// item texts, figures), kept in order until the worker reaches its entry and
// passes it on, so the log and the window read as if it were fetched then.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "retrieval/job.h"

namespace tamrix {

struct ReportedEvent {
    enum Kind : std::uint8_t { LOG_LINE, ITEM_TEXT, FIGURES };

    Kind kind = LOG_LINE;
    std::uint32_t category = 0; // LOG_LINE
    std::string text; // LOG_LINE, ITEM_TEXT
    std::int64_t itemBytes = 0; // FIGURES
    std::int64_t itemSize = 0; // FIGURES
};

// The window of a transfer's own job; its log diverts into log_line. The
// transfer's thread adds, the worker takes; both under the lock given, which
// the worker also waits on.
class FetchReport : public RunWindow {
public:
    FetchReport(std::mutex& sharedLock, std::condition_variable& sharedChange)
        : lock(sharedLock)
        , changed(sharedChange)
    { }

    void figures_changed(const RunStatistics& status) override;
    void status_text(RecordHandle record, const char* text) override;

    // A transfer neither queues entries nor moves on to the next nor ends a run.
    void run_ended() override { }

    void entries_queued(StringEntry*, std::int32_t) override { }

    void next_entry(RecordHandle&) override { }

    void log_line(std::uint32_t category, std::string text);

    // Under the lock: the events reported since the last take.
    std::vector<ReportedEvent> take();

    // Under the lock: true when events wait to be taken.
    bool has_events() const { return !events.empty(); }

    // Under the lock: the worker waits for this report; every event wakes it.
    bool watched = false;

private:
    void add(ReportedEvent event);

    std::mutex& lock;
    std::condition_variable& changed;
    std::vector<ReportedEvent> events;
};

// Worker: hands events to job's log and window, as the transfer would have
// on the worker itself.
void replay_report(RetrievalJob& job, const std::vector<ReportedEvent>& events);

} // namespace tamrix
