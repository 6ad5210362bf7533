// FetchReport: what a transfer made ahead of its turn reports (log lines,
// item texts, figures), kept in order until the worker reaches its entry and
// passes it on, so the log and the window read as if it were fetched then.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "http/fetch_context.h"
#include "retrieval/job.h"
#include "settings/string_list.h"

namespace tamrix {

struct ReportedEvent {
    enum Kind : std::uint8_t { LOG_LINE, ITEM_TEXT, FIGURES };

    Kind kind = LOG_LINE;
    std::uint32_t category = 0; // LOG_LINE
    std::string text; // LOG_LINE, ITEM_TEXT
    std::int64_t itemBytes = 0; // FIGURES
    std::int64_t itemSize = 0; // FIGURES
};

// The events of a transfer's own fetch context; its log diverts into
// log_line. The transfer's thread adds, the worker takes; both under the lock
// given, which the worker also waits on.
class FetchReport : public FetchEvents {
public:
    FetchReport(std::mutex& sharedLock, std::condition_variable& sharedChange)
        : lock(sharedLock)
        , changed(sharedChange)
    { }

    void item_text(const char* text) override;
    void figures(std::int64_t itemBytes, std::int64_t itemSize) override;

    // Kept for the worker, which sets it on the entry once it takes over.
    void item_state(std::int32_t state) override;

    void log_line(std::uint32_t category, std::string text);

    // As item_text, for a caller that holds the lock already.
    void item_text_locked(const char* text);

    // Under the lock: the events reported since the last take.
    std::vector<ReportedEvent> take();

    // Under the lock: true when events wait to be taken.
    bool has_events() const { return !events.empty(); }

    // Under the lock, once the transfer has ended: the entry's state as the
    // transfer left it (ENTRY_PENDING when it set none).
    std::int32_t state() const { return entryState; }

    // Under the lock: the worker waits for this report; every event wakes it.
    bool watched = false;

private:
    void add(ReportedEvent event);
    void add_locked(ReportedEvent event);

    std::mutex& lock;
    std::condition_variable& changed;
    std::vector<ReportedEvent> events;
    std::int32_t entryState = ENTRY_PENDING;
};

// Worker: hands events to job's log and window, as the transfer would have
// on the worker itself.
void replay_report(RetrievalJob& job, const std::vector<ReportedEvent>& events);

} // namespace tamrix
