// RetrievalJob: the whole state of one retrieval run, and RunStatistics, the
// figures the window's status line shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/connection_slot.h"
#include "base/event_log.h"
#include "retrieval/run_window.h"
#include "settings/settings.h"
#include "settings/string_list.h"

namespace tamrix {

class ConnectionPool;
class Prefetcher;
class TlsClient;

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
// the worker waits; stopRequested and connection are the only fields the GUI
// thread touches at other times.
struct RetrievalJob {
    RetrievalJob();
    RetrievalJob(const RetrievalJob&) = delete;
    RetrievalJob& operator=(const RetrievalJob&) = delete;
    RetrievalJob(RetrievalJob&&) = delete;
    RetrievalJob& operator=(RetrievalJob&&) = delete;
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
    ConnectionSlot connection; // the item's connection; aborted by Stop and Skip
    // Made for the run's first https URL and kept for its life (sessions to resume).
    std::shared_ptr<TlsClient> tls;
    // Kept connections, shared with the transfers fetched ahead; null when
    // every URL gets an HTTP/1.0 connection of its own.
    std::shared_ptr<ConnectionPool> pool;
    // The connection in work came from the pool: a failure before the reply's
    // first byte means the server closed it while it sat idle.
    bool reusedConnection = false;
    std::atomic<bool> stopRequested { false };
    // The socket sits in connection while it connects, so Stop and Skip end a
    // connect that hangs. Only transfers fetched ahead set it: the worker's
    // own connect has always run to its end.
    bool abortableConnect = false;
    // Transfers for the entries after the one in work; made by start_run
    // before the worker starts. Stop and Skip reach them through it.
    std::unique_ptr<Prefetcher> prefetch;
    RunStatistics status;
    RecordHandle currentRecord = nullptr; // written by the window only
};

// Copies currentUrl and the queue's taken and pending counts into status and
// hands status to the window. Worker thread only.
void send_status(RetrievalJob& job);

} // namespace tamrix
