#include "retrieval/run.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "base/connection_pool.h"
#include "base/detached_thread.h"
#include "http/connection.h"
#include "http/response_reader.h"
#include "http/stored_file.h"
#include "retrieval/journal_keeper.h"
#include "retrieval/leftover_files.h"
#include "retrieval/link_scanner.h"
#include "retrieval/prefetch.h"
#include "retrieval/request_pacing.h"
#include "retrieval/run_continuation.h"
#include "retrieval/run_journal.h"
#include "retrieval/style_sheet_scan.h"
#include "retrieval/transfer.h"
#include "settings/ascii_case.h"

namespace tamrix {

namespace {

const char* or_dash(const char* text)
{
    return text ? text : "-";
}

const char* scope_name(std::uint32_t flags)
{
    if (!(flags & OPT_LINKS))
        return "none";
    switch (flags & OPT_SCOPE_MASK) {
    case SCOPE_SAME_SERVER:
        return "same server";
    case SCOPE_DOWN:
        return "down";
    case SCOPE_ALL:
        return "all";
    default:
        return "?";
    }
}

void log_settings(RetrievalJob& job)
{
    const Settings& settings = *job.settings;
    EventLog* log = job.log.get();
    const std::uint32_t flags = settings.flags;
    if (flags & OPT_PROXY) {
        if (auto host = settings.proxyHost.get())
            log_write(log, LOG_DEBUG, "* Proxy: %s:%u", host->c_str(),
                unsigned { settings.proxyPort.load() });
    }
    log_write(log, LOG_DEBUG, "* Links: %s", scope_name(flags));
    switch (flags & OPT_TYPES_MASK) {
    case 0:
        log_write(log, LOG_DEBUG, "* Types: all");
        break;
    case OPT_TYPES_INCLUDING: {
        const auto ext = settings.ext.get();
        log_write(log, LOG_DEBUG, "* Types: including %s", ext ? ext->c_str() : "");
        break;
    }
    case OPT_TYPES_EXCLUDING: {
        const auto exclExt = settings.exclExt.get();
        log_write(log, LOG_DEBUG, "* Types: excluding %s", exclExt ? exclExt->c_str() : "");
        break;
    }
    default:
        break;
    }
    if (flags & OPT_MAX_DEPTH)
        log_write(
            log, LOG_DEBUG, "* Depth: %lu", static_cast<unsigned long>(settings.maxDepth.load()));
    if (flags & OPT_MAX_SIZE)
        log_write(
            log, LOG_DEBUG, "* Size: %lu", static_cast<unsigned long>(settings.maxSize.load()));
    if (flags & OPT_IMAGES) {
        log_write(log, LOG_DEBUG, "* Images: %s",
            (flags & OPT_IMAGES_OTHER_SERVERS) ? "other servers" : "this server");
    }
    if (flags & OPT_PAGE_PARTS) {
        log_write(log, LOG_DEBUG, "* Page parts: %s",
            (flags & OPT_IMAGES_OTHER_SERVERS) ? "other servers" : "this server");
    }
    if (flags & OPT_APPLETS) {
        log_write(log, LOG_DEBUG, "* Applets: %s",
            (flags & OPT_APPLETS_OTHER_SERVERS) ? "other servers" : "this server");
    }
    if (flags & OPT_MODIFIED_ONLY)
        log_write(log, LOG_DEBUG, "* Modified items only");
}

void announce(RetrievalJob& job, StringEntry* first, std::int32_t count)
{
    if (first && job.window)
        job.window->entries_queued(first, count);
}

// A failure worth another try goes to the end of the queue, within the limit.
void retry(RetrievalJob& job)
{
    announce(job, list_requeue(job.queue, *job.currentEntry, job.settings->maxRetries), 1);
}

bool to_be_scanned(const RetrievalJob& job)
{
    const Settings& settings = *job.settings;
    const std::uint32_t flags = settings.flags;
    if (!(flags & (OPT_LINKS | OPT_IMAGES | OPT_APPLETS | OPT_PAGE_PARTS)))
        return false;
    return !(flags & OPT_MAX_DEPTH)
        || static_cast<std::uint32_t>(job.currentScanDepth) < settings.maxDepth.load();
}

bool ends_with_ignore_case(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size()
        && equals_ignore_case(text.substr(text.size() - suffix.size()), suffix);
}

// The page is opened as the copy was stored, never through a link below the
// data folder: a 304 may come for a name that leads out of it, or for one
// that is a FIFO or a device, which is not opened at all.
void scan(RetrievalJob& job, const ResponseInfo& info)
{
    log_write(job.log.get(), LOG_INFO, "Scanning '%s' for links...", job.currentUrl);
    job.currentScanned = true;
    scan_page(job, info.localPath, open_stored_file(info), job.queue);
}

// With page parts, style sheets are scanned too: for what they import and show.
bool page_parts(const RetrievalJob& job)
{
    return (job.settings->flags & OPT_PAGE_PARTS) != 0;
}

void scan_sheet(RetrievalJob& job, const ResponseInfo& info)
{
    log_write(job.log.get(), LOG_INFO, "Scanning '%s' for links...", job.currentUrl);
    job.currentScanned = true;
    scan_style_sheet(job, info.localPath, open_stored_file(info), job.queue);
}

void reject(RetrievalJob& job, const char* itemText)
{
    job.currentEntry->state = ENTRY_FAILED;
    send_item_text(job.fetch, itemText);
}

// The target carries the count of redirects behind it, so a chain of
// distinct locations ends even when each target is new to the queue.
void follow_redirect(RetrievalJob& job, const std::string& location)
{
    EventLog* log = job.log.get();
    StringEntry& entry = *job.currentEntry;
    if (entry.redirects >= MAX_REDIRECTS) {
        log_write(log, LOG_MAIN, "Too many redirects, not following '%s'.", location.c_str());
        return;
    }
    log_write(log, LOG_INFO, "Redirected to '%s'.", location.c_str());
    StringEntry* target = list_add(job.queue, location, entry.depth, &entry, false);
    if (target) {
        target->redirects = entry.redirects + 1;
        target->scanDepth = entry.scanDepth;
    }
    announce(job, target, 1);
}

void act_on_status(RetrievalJob& job, ResponseInfo& info)
{
    EventLog* log = job.log.get();
    StringEntry& entry = *job.currentEntry;
    const std::string_view url = entry.text;
    switch (info.statusCode) {
    case 200:
        entry.state = ENTRY_DONE;
        job.status.totalBytes += info.contentLength;
        job.status.pagesRetrieved += 1;
        send_status(job);
        if (equals_ignore_case(info.contentType, "text/html") && to_be_scanned(job))
            scan(job, info);
        else if (page_parts(job) && equals_ignore_case(info.contentType, "text/css")
            && to_be_scanned(job))
            scan_sheet(job, info);
        break;
    case 300:
    case 301:
    case 302:
        entry.state = ENTRY_DONE;
        send_item_text(job.fetch, "redirected");
        if (info.location.empty()) {
            log_write(log, LOG_DEBUG, "* New location is empty.");
            break;
        }
        if (!same_server(info.location, url)
            && (job.settings->flags & OPT_SCOPE_MASK) != SCOPE_ALL) {
            log_write(log, LOG_DEBUG, "* New location is on different server.");
            break;
        }
        follow_redirect(job, info.location);
        break;
    case 304:
        entry.state = ENTRY_DONE;
        send_item_text(job.fetch, "not modified");
        if ((ends_with_ignore_case(info.localPath, ".HTML")
                || ends_with_ignore_case(info.localPath, ".HTM"))
            && to_be_scanned(job))
            scan(job, info);
        else if (page_parts(job) && ends_with_ignore_case(info.localPath, ".CSS")
            && to_be_scanned(job))
            scan_sheet(job, info);
        break;
    case 429:
    case 503:
        // With a wait set, a server that asks for a pause is held for it
        // (keep_pause, where the reply was read) and the entry tried again
        // after it; without, the reply stays the entry's end.
        if (job.pacing && pause_asked(info, RequestPacing::Clock::now()))
            retry(job);
        break;
    default:
        break;
    }
}

// The transfer's result becomes the entry's outcome: a body waiting beside
// its copy takes the copy's name, then the reply is acted on.
void conclude(RetrievalJob& job, TransferResult result, ResponseInfo& info, ReceivedBody& body)
{
    if (result == TransferResult::READ
        && keep_received_body(job.fetch, info, body) != RESPONSE_READ)
        result = TransferResult::RETRY;
    if (result == TransferResult::READ)
        act_on_status(job, info);
    else if (result == TransferResult::RETRY)
        retry(job);
}

void work_on_entry(RetrievalJob& job, Prefetcher* ahead)
{
    StringEntry& entry = *job.currentEntry;
    EventLog* log = job.log.get();
    job.currentUrl = entry.text.c_str();
    job.currentDepth = entry.depth;
    job.currentScanDepth = entry.scanDepth;
    job.fetch.url = job.currentUrl;
    job.fetch.referer = entry.parent ? entry.parent->text.c_str() : nullptr;
    job.fetch.itemBytes = 0;
    job.fetch.itemSize = 0;
    if (job.window)
        job.window->next_entry(job.currentRecord);
    log_write(log, LOG_MAIN, "Trying '%s'...", job.currentUrl);
    job.status.itemBytes = 0;
    job.status.itemSize = 0;
    send_status(job);

    UrlParts parts;
    ResponseInfo info;
    const int target = find_target(*job.settings, entry.text, parts, info);
    log_write(log, LOG_DEBUG, "* Schema: %s", or_dash(parts.schema));
    log_write(log, LOG_DEBUG, "* Host: %s", or_dash(parts.host));
    log_write(log, LOG_DEBUG, "* Port: %d", int { parts.port });
    log_write(log, LOG_DEBUG, "* URI: %s", or_dash(parts.path));
    log_write(log, LOG_DEBUG, "* Fragment: %s", or_dash(parts.fragment));

    switch (target) {
    case TARGET_NOT_HTTP:
        reject(job, "not HTTP");
        log_write(log, LOG_MAIN, "'%s' is not a HTTP-URL!", job.currentUrl);
        return;
    case TARGET_NO_HOST:
        reject(job, "no host name");
        log_write(log, LOG_MAIN, "No host name specified!");
        return;
    case TARGET_TOO_LONG:
        reject(job, "URL too long");
        log_write(log, LOG_MAIN, "URL too long!");
        return;
    default:
        break;
    }
    ReceivedBody body;
    TransferResult result = TransferResult::NOTHING;
    if (ahead) {
        ahead->top_up(job);
        result = ahead->take_over(job, info, body);
    } else {
        result
            = transfer(job.fetch, parts, info, body, PacedStart { job.pacing.get(), std::nullopt });
    }
    conclude(job, result, info, body);
}

std::string data_folder(const Settings& settings)
{
    const auto dataPath = settings.dataPath.get();
    return dataPath ? *dataPath : std::string();
}

// A journal that cannot be kept is told once, in the log and on standard
// error; the run goes on as it would without one.
void report_journal(RetrievalJob& job)
{
    if (!job.journal)
        return;
    if (const std::optional<std::string> why = job.journal->take_failure()) {
        log_write(job.log.get(), LOG_MAIN, "Run journal not kept: %s.", why->c_str());
        std::fprintf(stderr, "tamrix: %s\n", why->c_str());
    }
}

void open_journal(RetrievalJob& job, const RunJournalHeader& header,
    std::optional<std::size_t> continueAt, const StringEntry* lastJournaled)
{
    try {
        job.journal = std::make_unique<JournalKeeper>(
            data_folder(*job.settings), header, continueAt, lastJournaled);
    } catch (const std::exception& failure) {
        // No thread or no memory for it: the run goes on without a journal.
        log_write(job.log.get(), LOG_MAIN, "Run journal not kept: %s.", failure.what());
        std::fprintf(stderr, "tamrix: run journal not kept: %s\n", failure.what());
        return;
    }
    report_journal(job);
}

// The interrupted run's queue as its journal left it, when the job may and
// can continue it; false when the run starts afresh.
bool continue_run(RetrievalJob& job, const RunJournalHeader& header)
{
    const Settings& settings = *job.settings;
    EventLog* log = job.log.get();
    const bool wanted = job.journalChoice == JournalChoice::CONTINUE
        || (job.journalChoice == JournalChoice::BY_SETTINGS && settings.continueRuns.load());
    if (!wanted)
        return false;
    const std::optional<JournalContents> contents
        = load_journal(journal_path(data_folder(settings), job.startUrl));
    if (!contents || contents->header.startUrl != job.startUrl)
        return false;
    if (const std::optional<std::string> why = header_difference(contents->header, header)) {
        log_write(log, LOG_MAIN, "Not continuing the interrupted run: %s.", why->c_str());
        return false;
    }
    const std::optional<Continuation> continuation = rebuild_queue(*contents, job.queue);
    if (!continuation || continuation->progress.done == 0) {
        list_clear(job.queue);
        return false;
    }
    log_write(log, LOG_MAIN, "Continuing the interrupted run: %lu of %lu entries done.",
        static_cast<unsigned long>(continuation->progress.done),
        static_cast<unsigned long>(continuation->progress.entries));
    // Every entry's folder: a body fetched ahead may wait beside any copy.
    if (const std::size_t removed = remove_leftover_files(settings, job.queue.head))
        log_write(log, LOG_DEBUG, "* Removed %lu half-written files of the interrupted run.",
            static_cast<unsigned long>(removed));
    job.status.totalBytes = continuation->totalBytes;
    job.status.pagesRetrieved = continuation->pagesRetrieved;
    if (job.window)
        job.window->entries_restored(job.queue.head,
            static_cast<std::int32_t>(continuation->progress.done), continuation->texts);
    announce(job, job.queue.cursor, job.queue.pending);
    send_status(job);
    open_journal(job, header, contents->completeBytes, job.queue.tail);
    return true;
}

void start_queue(RetrievalJob& job)
{
    const RunJournalHeader header = RunJournalHeader::of(*job.settings, job.startUrl);
    if (continue_run(job, header))
        return;
    open_journal(job, header, std::nullopt, nullptr);
    announce(job, list_add(job.queue, job.startUrl, 1, nullptr, false), 1);
}

// The entry's end goes to the journal, unless Stop cut its work short: then
// it is done again when the run is continued, and what it queued with it.
void journal_entry(RetrievalJob& job, const RunStatistics& before)
{
    if (!job.journal || job.fetch.stopRequested)
        return;
    EntryOutcome outcome;
    outcome.scanned = job.currentScanned;
    outcome.retrieved = job.status.pagesRetrieved != before.pagesRetrieved;
    outcome.bytes = static_cast<std::uint64_t>(
        std::max<std::int64_t>(job.status.totalBytes - before.totalBytes, 0));
    outcome.text = job.currentText;
    job.journal->entry_ended(job.queue, *job.currentEntry, outcome);
    report_journal(job);
}

void end_journal(RetrievalJob& job)
{
    if (!job.journal)
        return;
    job.journal->finish(!job.fetch.stopRequested);
    report_journal(job);
}

} // namespace

std::optional<JournalContents> journal_to_continue(
    const Settings& settings, std::string_view startUrl)
{
    const std::string url(startUrl.substr(0, MAX_URL_LENGTH));
    std::optional<JournalContents> contents
        = load_journal(journal_path(data_folder(settings), url));
    if (!contents || contents->header.startUrl != url
        || contents->header != RunJournalHeader::of(settings, url))
        return std::nullopt;
    return contents;
}

std::unique_ptr<RetrievalJob> start_run(
    const Settings& settings, std::string_view startUrl, RunWindow& window, JournalChoice choice)
{
    std::unique_ptr<RetrievalJob> job;
    try {
        job = std::make_unique<RetrievalJob>();
        job->prefetch = std::make_unique<Prefetcher>();
        if (settings.keepAlive)
            job->fetch.pool = std::make_shared<ConnectionPool>(
                std::max<std::uint32_t>(settings.connections.load(), 1));
        job->startUrl.assign(startUrl.substr(0, MAX_URL_LENGTH));
        if (const std::uint32_t wait = settings.waitMillis.load(); wait > 0)
            job->pacing = std::make_unique<RequestPacing>(std::chrono::milliseconds(wait));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    const auto logPath = settings.logPath.get();
    job->log = log_open(
        logPath ? std::optional<std::string_view>(*logPath) : std::nullopt, settings.logMask);
    job->settings = &settings;
    job->fetch.settings = &settings;
    job->fetch.log = job->log.get();
    job->currentDepth = 1;
    job->currentScanDepth = 1;
    job->window = &window;
    job->journalChoice = choice;
    RetrievalJob* worker = job.get();
    if (!start_detached_thread(RUN_WORKER_STACK_SIZE, [worker] { run_worker(*worker); }))
        return nullptr;
    return job;
}

void free_run(std::unique_ptr<RetrievalJob>& job)
{
    if (!job)
        return;
    list_clear(job->queue);
    job.reset();
}

void stop_run(RetrievalJob& job)
{
    job.fetch.stopRequested = true;
    job.fetch.connection.abort();
    if (job.prefetch)
        job.prefetch->abort_all();
}

void skip_item(RetrievalJob& job)
{
    job.fetch.connection.abort();
    if (job.prefetch)
        job.prefetch->abort_current();
}

void run_worker(RetrievalJob& job)
{
    // The socket layer needs no start-up here, so the run always gets going.
    log_settings(job);
    start_queue(job);
    run_queue(job);
    end_journal(job);
    log_write(job.log.get(), LOG_INFO, "Done.");
    job.fetch.log = nullptr;
    log_close(job.log);
    RunWindow* window = job.window;
    // Last access: the window may free the job while handling this.
    if (window)
        window->run_ended();
}

void run_queue(RetrievalJob& job)
{
    // With one connection the worker fetches each entry itself, as it
    // always did; with more, transfers run ahead of it.
    Prefetcher* ahead = job.prefetch && job.settings->connections.load() > 1
            && job.prefetch->begin(job.settings->connections.load())
        ? job.prefetch.get()
        : nullptr;
    if (!job.fetch.stopRequested) {
        while ((job.currentEntry = list_take(job.queue)) != nullptr) {
            if (ahead)
                ahead->taken(*job.currentEntry);
            const RunStatistics before = job.status;
            job.currentScanned = false;
            job.currentText.clear();
            work_on_entry(job, ahead);
            journal_entry(job, before);
            if (job.fetch.stopRequested)
                break;
        }
    }
    if (ahead)
        ahead->finish();
    if (job.fetch.pool)
        job.fetch.pool->close_all();
    if (job.window)
        job.window->next_entry(job.currentRecord);
    job.currentUrl = nullptr;
    job.status.itemBytes = 0;
    job.status.itemSize = 0;
    send_status(job);
}

} // namespace tamrix
