// A retrieval run: one start URL and everything its pages lead to, fetched
// on a worker thread that reports to the window through RunWindow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "retrieval/job.h"
#include "retrieval/run_journal_format.h"

namespace tamrix {

// The worker's stack; deep enough for a fetch and a page scan under the
// sanitizers too.
inline constexpr std::size_t RUN_WORKER_STACK_SIZE = std::size_t { 1024 } * 1024;

// Redirects followed one after another from a URL that was queued otherwise,
// as browsers allow: the next one in such a chain is logged and not queued.
inline constexpr std::uint32_t MAX_REDIRECTS = 20;

// GUI thread. Opens the run's log, creates the job and starts its worker,
// which is running when this returns. The start URL is taken up to
// MAX_URL_LENGTH characters. Returns null when the worker thread cannot be
// created: no notification will come, and the caller stays idle.
// The caller owns the job and frees it with free_run after run_ended.
// choice says whether the run may continue the interrupted run of its start
// URL (see run_worker).
std::unique_ptr<RetrievalJob> start_run(const Settings& settings, std::string_view startUrl,
    RunWindow& window, JournalChoice choice = JournalChoice::BY_SETTINGS);

// GUI thread, after run_ended (or inside it): clears the queue and frees the
// job. A null job is ignored.
void free_run(std::unique_ptr<RetrievalJob>& job);

// GUI thread ("Stop"): no further entry is taken, and the item in work
// fails at once if it is sending or receiving.
void stop_run(RetrievalJob& job);

// GUI thread ("Skip"): the item in work fails at once if it is sending or
// receiving (and is retried like any failed receive).
void skip_item(RetrievalJob& job);

// The worker's body: logs the settings, then either continues the run its
// start URL's journal tells of (when the job's choice allows it and the
// journal's settings equal the run's) or queues the start URL afresh, works
// the queue off while keeping the journal, removes the journal when the
// queue was worked off, logs "Done.", closes the log and ends with
// run_ended, after which it touches neither the job nor the window.
void run_worker(RetrievalJob& job);

// Works the queue off entry by entry until it is empty or a stop is asked;
// each entry that ends is written to the job's journal, when it keeps one.
void run_queue(RetrievalJob& job);

// The journal of the interrupted run from startUrl when it could be
// continued with settings: it is there, its start URL is startUrl, and
// the settings that shape the queue are the same. GUI or worker thread.
std::optional<JournalContents> journal_to_continue(
    const Settings& settings, std::string_view startUrl);

} // namespace tamrix
