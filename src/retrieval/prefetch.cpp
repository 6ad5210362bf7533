#include "retrieval/prefetch.h"

#include <algorithm>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "http/connection.h"
#include "http/tls.h"
#include "retrieval/fetch_report.h"
#include "retrieval/paced_start.h"

namespace tamrix {

// One transfer on a fetch context of its own: its own connection, and a log
// and events that only record. Neither copied nor moved, as a Rider: the
// threads keep its address.
struct Prefetcher::Fetch : Rider {
    Fetch(std::mutex& lock, std::condition_variable& changed, const StringEntry& queued)
        : entry(queued)
        , url(queued.text)
        , report(lock, changed)
    {
        context.url = url.c_str();
        // The page the entry was found on lives in the queue as long as the run.
        context.referer = queued.parent ? queued.parent->text.c_str() : nullptr;
        context.events = &report;
        context.log = &log;
    }

    ~Fetch() = default;

    // Its context for the run: settings, kept connections, TLS client and
    // pacing. False when the entry maps to no stored file.
    bool set_up(RetrievalJob& job);

    const StringEntry& entry; // the queue keeps it for the run
    std::string url;
    FetchReport report;
    EventLog log;
    bool done = false; // under the lock; set after the transfer's last report
    // Under the lock: its request went out behind another's, and its reply
    // is not next yet, so its slot holds no connection for Skip to end.
    bool boarded = false;
    bool skipPending = false; // under the lock: Skip came while boarded
    // Started while no other transfer ran or held a body: a lack of room is
    // then the entry's own, as it would be with one connection.
    bool alone = false;

    // With the run's pacing (sending.start.pacing): the server it counts
    // against, and, under the lock while it waits, how its turn went.
    std::string paceKey;
    bool skipped = false; // Skip came while it waited: it ends without a request
    // A thread passed it over, its server's turn not come: since when, and
    // whether a Retry-After held the server then.
    std::optional<RequestPacing::Clock::time_point> heldSince;
    bool heldByServer = false;
    // Set when a thread takes it, for its log: how long its server's pacing
    // held it.
    std::optional<RequestPacing::Clock::duration> waited;

    // Under the lock: when its request may start, now for one that ends at
    // once or whose start was taken before (a transfer stranded on a kept
    // connection goes again).
    RequestPacing::Clock::time_point may_start(RequestPacing::Clock::time_point now) const
    {
        const PacedStart& start = sending.start;
        if (!start.pacing || start.at || skipped || context.stopRequested)
            return now;
        return start.pacing->next_start(paceKey, now);
    }

    // Under the lock, when a thread takes it: its start is taken now.
    void take_start(RequestPacing::Clock::time_point now)
    {
        PacedStart& start = sending.start;
        if (!start.pacing || start.at || skipped || context.stopRequested)
            return;
        start.at = start.pacing->reserve(paceKey, now);
        if (heldSince)
            waited = now - *heldSince;
    }

    // Under the lock: a thread passed it over. The window shows its entry
    // waiting from now, not once the wait is over.
    void held_back(RequestPacing::Clock::time_point now)
    {
        if (!heldSince) {
            heldSince = now;
            report.item_text_locked("waiting");
        }
        if (sending.start.pacing->held_until(paceKey, now))
            heldByServer = true;
    }
};

bool Prefetcher::Fetch::set_up(RetrievalJob& job)
{
    if (find_target(*job.settings, entry.text, parts, info) != TARGET_OK)
        return false;
    context.settings = job.settings;
    context.abortableConnect = true;
    context.pool = job.fetch.pool;
    // Lines the run's log would drop are not kept either.
    log.mask = job.log && job.log->file ? job.log->mask : 0;
    log.divert = [sink = &report](std::uint32_t category, std::string text) {
        sink->log_line(category, std::move(text));
    };
    // The run's TLS client is shared, so every transfer resumes its sessions.
    if (is_secure_schema(parts.schema) && !job.fetch.tls) {
        try {
            job.fetch.tls = std::make_shared<TlsClient>();
        } catch (const std::bad_alloc&) { }
    }
    context.tls = job.fetch.tls;
    if (context.pool)
        key = connection_key(*job.settings, parts);
    if (job.pacing) {
        sending.start.pacing = job.pacing.get();
        paceKey = pacing_key(parts);
    }
    return true;
}

namespace {

// Where a queue entry's reply is stored; none when the worker rejects it.
std::optional<std::string> stored_file(const Settings& settings, const StringEntry& entry)
{
    UrlParts parts;
    ResponseInfo info;
    if (find_target(settings, entry.text, parts, info) != TARGET_OK)
        return std::nullopt;
    return std::move(info.localPath);
}

// Out of memory for a transfer of its own: the worker fetches the entry
// itself. The one place here that parses a URL; the others go through
// find_target.
TransferResult transfer_here(RetrievalJob& job, ResponseInfo& info, ReceivedBody& body)
{
    const UrlParts parts = parse_url(job.currentEntry->text);
    return transfer(job.fetch, parts, info, body, PacedStart { job.pacing.get(), std::nullopt });
}

// The transfer for entry in fetches, or their end.
template<typename Fetches> auto position(Fetches& fetches, const StringEntry& entry)
{
    return std::find_if(
        fetches.begin(), fetches.end(), [&](const auto& fetch) { return &fetch.entry == &entry; });
}

} // namespace

Prefetcher::Prefetcher() = default;

Prefetcher::~Prefetcher()
{
    finish();
}

bool Prefetcher::begin(std::uint32_t connections)
{
    const std::size_t wanted = std::min<std::size_t>(connections, MAX_CONNECTIONS);
    const std::lock_guard guard(lock);
    aborted = false;
    closing = false;
    roomRanOut = false;
    try {
        while (threads.size() < wanted)
            threads.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) { }
    limit = threads.size();
    return limit > 1;
}

// Under the lock: the transfer a thread runs next, moved from waiting to
// picked; null at the end. Without pacing it is the first waiting. With it,
// the first whose server's turn has come (or that ends at once); while none
// has, the thread sleeps until the earliest turn, woken sooner by new work,
// Stop or Skip. A transfer waiting for its server so holds no thread: the
// other servers' transfers, the worker's entry among them, go meanwhile.
Prefetcher::Fetch* Prefetcher::pick(std::unique_lock<std::mutex>& guard)
{
    for (;;) {
        work.wait(guard, [this] { return closing || !waiting.empty(); });
        if (waiting.empty())
            return nullptr;
        const RequestPacing::Clock::time_point now = RequestPacing::Clock::now();
        std::optional<RequestPacing::Clock::time_point> earliest;
        for (auto at = waiting.begin(); at != waiting.end(); ++at) {
            Fetch& candidate = *at;
            const RequestPacing::Clock::time_point start = candidate.may_start(now);
            if (start <= now) {
                picked.splice(picked.end(), waiting, at);
                candidate.take_start(now);
                return &candidate;
            }
            candidate.held_back(now);
            earliest = earliest ? std::min(*earliest, start) : start;
        }
        work.wait_until(guard, *earliest);
    }
}

void Prefetcher::serve()
{
    for (;;) {
        Fetch* fetch = nullptr;
        bool skipped = false;
        {
            std::unique_lock guard(lock);
            fetch = pick(guard);
            if (!fetch)
                return;
            skipped = std::exchange(fetch->skipped, false);
        }
        if (skipped && !fetch->context.stopRequested) {
            report_wait_ended(fetch->context, fetch->parts);
            fetch->result = TransferResult::RETRY;
            arrived(*fetch);
            continue;
        }
        // Told once: a transfer stranded on a kept connection goes again unpaced.
        const auto waited = std::exchange(fetch->waited, std::nullopt);
        if (waited && !fetch->context.stopRequested)
            report_wait(fetch->context, fetch->parts, *waited, fetch->heldByServer);
        if (fetch->context.pool && !fetch->context.stopRequested) {
            carry(*fetch, *this);
            continue;
        }
        if (!fetch->context.stopRequested)
            fetch->result = transfer(
                fetch->context, fetch->parts, fetch->info, fetch->body, fetch->sending.start);
        arrived(*fetch);
    }
}

Rider* Prefetcher::board(const std::string& key)
{
    const std::lock_guard guard(lock);
    if (aborted || closing || waiting.empty())
        return nullptr;
    // Only the transfer whose turn it is: one behind others to other servers
    // would keep them waiting for a thread.
    Fetch& next = waiting.front();
    if (next.key != key || next.needsNewConnection || next.context.stopRequested)
        return nullptr;
    picked.splice(picked.end(), waiting, waiting.begin());
    next.boarded = true;
    return &next;
}

void Prefetcher::at_head(Rider& rider)
{
    auto& fetch = static_cast<Fetch&>(rider);
    const std::lock_guard guard(lock);
    fetch.boarded = false;
    if (fetch.skipPending) {
        fetch.skipPending = false;
        fetch.context.connection.abort();
    }
}

void Prefetcher::arrived(Rider& rider)
{
    auto& fetch = static_cast<Fetch&>(rider);
    {
        const std::lock_guard guard(lock);
        fetch.boarded = false;
        fetch.done = true;
        if (fetch.body.noRoom)
            roomRanOut = true;
        --inFlight;
        ++ended;
    }
    changed.notify_all();
}

void Prefetcher::stranded(Rider& rider)
{
    auto& fetch = static_cast<Fetch&>(rider);
    {
        const std::lock_guard guard(lock);
        fetch.boarded = false;
        // It was asked for before every transfer still waiting.
        waiting.splice(waiting.begin(), picked, position(picked, fetch.entry));
    }
    work.notify_one();
}

// Under the lock.
Prefetcher::Fetch* Prefetcher::launch(RetrievalJob& job, const StringEntry& entry, bool first)
{
    // Made in a list of its own and spliced in once set up: it never moves,
    // and one that cannot be set up leaves nothing behind.
    std::list<Fetch> made;
    try {
        made.emplace_back(lock, changed, entry);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    Fetch& fetch = made.back();
    if (!fetch.set_up(job))
        return nullptr;
    // After Stop the entry in work still gets its transfer, which ends at once.
    if (aborted)
        fetch.context.stopRequested = true;
    fetch.alone = inFlight == 0 && plan.none_started_ahead();
    waiting.splice(first ? waiting.begin() : waiting.end(), made);
    ++inFlight;
    work.notify_one();
    return &fetch;
}

// Under the lock: the entry in work's transfer, started now unless it was
// made ahead; one made ahead but still waiting for a thread goes first now.
// The worker follows its report from here on. Null when none could start.
Prefetcher::Fetch* Prefetcher::first_in_line(RetrievalJob& job, PlannedEntry& worked)
{
    Fetch* fetch = nullptr;
    if (!worked.started) {
        fetch = launch(job, *worked.entry, true);
        worked.started = fetch != nullptr;
    } else if (const auto queued = position(waiting, *worked.entry); queued != waiting.end()) {
        waiting.splice(waiting.begin(), waiting, queued);
        fetch = &waiting.front();
    } else {
        fetch = &*position(picked, *worked.entry);
    }
    if (fetch)
        fetch->report.watched = true;
    return fetch;
}

// Under the lock: planned's transfer ends, or never starts, and goes with
// its body.
void Prefetcher::drop(std::unique_lock<std::mutex>& guard, PlannedEntry& planned)
{
    if (!planned.started)
        return;
    if (const auto queued = position(waiting, *planned.entry); queued != waiting.end()) {
        waiting.erase(queued);
        --inFlight;
    } else {
        Fetch& fetch = *position(picked, *planned.entry);
        if (!fetch.done) {
            fetch.context.stopRequested = true;
            fetch.context.connection.abort();
            // Meanwhile it may be stranded and picked again: it is in picked
            // once it ended.
            changed.wait(guard, [&] { return fetch.done; });
        }
        picked.erase(position(picked, *planned.entry));
    }
    planned.started = false;
}

// Under the lock: every transfer not ended yet fails at once, or, not picked
// up yet, as soon as a thread takes it.
void Prefetcher::abort_transfers()
{
    for (std::list<Fetch>* fetches : { &waiting, &picked }) {
        for (Fetch& fetch : *fetches) {
            if (!fetch.done) {
                fetch.context.stopRequested = true;
                fetch.context.connection.abort();
            }
        }
    }
}

void Prefetcher::taken(const StringEntry& entry)
{
    std::unique_lock guard(lock);
    plan.take(entry, [&](PlannedEntry& planned) { drop(guard, planned); });
}

void Prefetcher::top_up(RetrievalJob& job)
{
    const std::lock_guard guard(lock);
    fill(job);
}

// Under the lock.
void Prefetcher::fill(RetrievalJob& job)
{
    if (aborted || closing || roomRanOut)
        return;
    plan.fill(
        prefetch_limits(limit, job.pacing != nullptr, job.fetch.pool != nullptr), inFlight,
        job.queue.cursor,
        [&job](const StringEntry& entry) { return stored_file(*job.settings, entry); },
        [&](const StringEntry& entry) { return launch(job, entry, false) != nullptr; });
}

TransferResult Prefetcher::take_over(RetrievalJob& job, ResponseInfo& info, ReceivedBody& body)
{
    std::unique_lock guard(lock);
    PlannedEntry* worked = plan.in_work();
    if (!worked || worked->entry != job.currentEntry) {
        // Not planned ahead: the window was empty when the entry was taken.
        worked = plan.work_on(*job.currentEntry, info.localPath);
        if (!worked)
            return TransferResult::NOTHING;
    }
    Fetch* fetch = first_in_line(job, *worked);
    std::size_t seenEnded = ended;
    while (fetch) {
        const std::vector<ReportedEvent> events = fetch->report.take();
        const bool finished = fetch->done;
        if (finished && fetch->body.noRoom && !fetch->alone && !aborted) {
            // What is left of this attempt's report is dropped with it.
            fetch = fetch_alone(guard, job, *worked);
            continue;
        }
        // The window may wait for the GUI thread, which takes the lock for
        // Stop and Skip.
        guard.unlock();
        replay_report(job, events);
        guard.lock();
        // The thread this transfer leaves free gets the next entry now, not
        // after the worker has stored and scanned this one.
        fill(job);
        if (finished) {
            // Everything the transfer wrote is the worker's now: the thread
            // is done with it, as the lock taken after its end shows.
            job.currentEntry->state = fetch->report.state();
            job.status.itemBytes = fetch->context.itemBytes;
            job.status.itemSize = fetch->context.itemSize;
            job.fetch.itemBytes = fetch->context.itemBytes;
            job.fetch.itemSize = fetch->context.itemSize;
            info = std::move(fetch->info);
            body = std::move(fetch->body);
            const TransferResult result = fetch->result;
            drop(guard, *worked);
            return result;
        }
        changed.wait(
            guard, [&] { return fetch->report.has_events() || fetch->done || ended != seenEnded; });
        seenEnded = ended;
    }
    guard.unlock();
    return transfer_here(job, info, body);
}

// Under the lock: the transfers ahead end and go with their bodies, and the
// entry in work's transfer starts anew, alone. Null when out of memory.
Prefetcher::Fetch* Prefetcher::fetch_alone(
    std::unique_lock<std::mutex>& guard, RetrievalJob& job, PlannedEntry& worked)
{
    roomRanOut = true;
    abort_transfers();
    plan.drop_ahead([&](PlannedEntry& planned) { drop(guard, planned); });
    drop(guard, worked);
    return first_in_line(job, worked);
}

void Prefetcher::finish()
{
    std::unique_lock guard(lock);
    aborted = true;
    // Every transfer is told first, so they end together, not one by one.
    abort_transfers();
    plan.clear([&](PlannedEntry& planned) { drop(guard, planned); });
    closing = true;
    guard.unlock();
    work.notify_all();
    for (std::thread& thread : threads)
        thread.join();
    threads.clear();
}

void Prefetcher::abort_all()
{
    {
        const std::lock_guard guard(lock);
        aborted = true;
        abort_transfers();
    }
    // Threads asleep until a server's turn end the transfers waiting now.
    work.notify_all();
}

void Prefetcher::abort_current()
{
    const std::lock_guard guard(lock);
    const PlannedEntry* worked = plan.in_work();
    if (!worked || !worked->started)
        return;
    const auto queued = position(waiting, *worked->entry);
    Fetch& fetch = queued != waiting.end() ? *queued : *position(picked, *worked->entry);
    if (fetch.done)
        return;
    if (fetch.boarded) {
        fetch.skipPending = true;
    } else if (queued != waiting.end() && fetch.sending.start.pacing) {
        // Waiting for its server's turn, it holds no connection to end.
        fetch.skipped = true;
        work.notify_all();
    } else {
        fetch.context.connection.abort();
    }
}

} // namespace tamrix
