// RetrievalJob: the whole state of one retrieval run, and RunStatistics, the
// figures the window's status line shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/event_log.h"
#include "base/non_copyable.h"
#include "http/fetch_context.h"
#include "retrieval/run_window.h"
#include "settings/settings.h"
#include "settings/string_list.h"

namespace tamrix {

class JournalKeeper;
class Prefetcher;
class RequestPacing;

// Whether a run may continue the interrupted run of its start URL.
enum class JournalChoice {
    BY_SETTINGS, // when Settings::continueRuns is on and the journal matches
    CONTINUE, // when the journal matches (the user said so)
    AFRESH, // never: the old journal is replaced
};

struct RunStatistics {
    const char* url = nullptr; // text of the entry in work; null when none
    // Bytes are counted in 64 bits: a run or a single item may pass 2 GiB.
    std::int64_t itemSize = 0; // announced Content-Length; 0 when none
    std::int64_t itemBytes = 0; // bytes of the item in work received so far
    std::int64_t totalBytes = 0; // bytes of all items of this run
    std::int32_t pagesRetrieved = 0; // items answered with 200
    std::int32_t pagesTried = 0; // queue entries taken
    std::int32_t pending = 0; // queue entries not yet taken
};

// Created by start_run on the GUI thread, used by its worker until
// RunWindow::run_ended, then freed by the window. The window reads status,
// the queue's entries and currentRecord only inside the notifications, while
// the worker waits; fetch.stopRequested and fetch.connection are the only
// fields the GUI thread touches at other times.
struct RetrievalJob : private NonMovable {
    RetrievalJob();
    ~RetrievalJob();

    std::unique_ptr<EventLog> log; // closed by the worker at its end
    const char* currentUrl
        = nullptr; // text of currentEntry; null before the first and after the last
    std::int32_t currentDepth = 1;
    std::int32_t currentScanDepth = 1; // currentEntry's scanDepth
    std::string startUrl; // at most MAX_URL_LENGTH characters
    const Settings* settings = nullptr; // read, never written, by the run
    StringList queue;
    StringEntry* currentEntry = nullptr;
    RunWindow* window = nullptr;
    // The worker's own fetches: its connection (aborted by Stop and Skip),
    // the run's stop flag, TLS client and kept connections. Its events go to
    // currentEntry and the window.
    FetchContext fetch;
    // Transfers for the entries after the one in work; made by start_run
    // before the worker starts. Stop and Skip reach them through it.
    std::unique_ptr<Prefetcher> prefetch;
    // When requests to one server may start, shared by the worker and the
    // transfers fetched ahead; null when no wait is set, which keeps the
    // run's pace and its handling of 429 and 503 as they always were.
    std::unique_ptr<RequestPacing> pacing;
    RunStatistics status;
    RecordHandle currentRecord = nullptr; // written by the window only
    JournalChoice journalChoice = JournalChoice::BY_SETTINGS; // set before the worker starts
    // The run's journal; null when none is kept. The worker's.
    std::unique_ptr<JournalKeeper> journal;
    bool currentScanned = false; // currentEntry's page was scanned
    std::string currentText; // currentEntry's last status text

private:
    // What the worker's fetches report, as the entry in work's.
    class Events : public FetchEvents {
    public:
        explicit Events(RetrievalJob& owner)
            : job(owner)
        { }

        void item_text(const char* text) override;
        void item_state(std::int32_t state) override;
        void figures(std::int64_t itemBytes, std::int64_t itemSize) override;

    private:
        RetrievalJob& job;
    };

    Events events { *this };
};

// Copies currentUrl and the queue's taken and pending counts into status and
// hands status to the window. Worker thread only.
void send_status(RetrievalJob& job);

} // namespace tamrix
