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
// and events that only record.
struct Prefetcher::Fetch : Rider {
    Fetch(std::mutex& lock, std::condition_variable& changed, const StringEntry& queued)
        : url(queued.text)
        , report(lock, changed)
    {
        context.url = url.c_str();
        // The page the entry was found on lives in the queue as long as the run.
        context.referer = queued.parent ? queued.parent->text.c_str() : nullptr;
        context.events = &report;
        context.log = &log;
    }

    Fetch(const Fetch&) = delete;
    Fetch& operator=(const Fetch&) = delete;
    Fetch(Fetch&&) = delete;
    Fetch& operator=(Fetch&&) = delete;
    ~Fetch() = default;

    std::string url;
    FetchReport report;
    EventLog log;
    bool running = false; // under the lock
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

// A queue entry as the window sees it: where it is stored, and its transfer
// once started.
struct Prefetcher::Plan {
    StringEntry* entry = nullptr;
    int target = TARGET_NOT_HTTP;
    std::string path; // the stored file, for TARGET_OK
    std::unique_ptr<Fetch> fetch;
};

namespace {

// True when one path is the other or a folder on its way.
bool on_one_way(const std::string& one, const std::string& other)
{
    const std::string& shorter = one.size() <= other.size() ? one : other;
    const std::string& longer = one.size() <= other.size() ? other : one;
    return longer.compare(0, shorter.size(), shorter) == 0
        && (longer.size() == shorter.size() || longer[shorter.size()] == '/');
}

bool conflicts(const std::string& path, const std::vector<const std::string*>& earlier)
{
    return std::any_of(earlier.begin(), earlier.end(),
        [&](const std::string* other) { return on_one_way(path, *other); });
}

// Out of memory for a transfer of its own: the worker fetches the entry itself.
TransferResult transfer_here(RetrievalJob& job, ResponseInfo& info, ReceivedBody& body)
{
    UrlParts parts;
    parse_url(job.currentEntry->text, parts);
    return transfer(job.fetch, parts, info, body, PacedStart { job.pacing.get(), std::nullopt });
}

} // namespace

// Under the lock.
void Prefetcher::abort_plan(const std::unique_ptr<Plan>& plan)
{
    if (plan && plan->fetch && !plan->fetch->done) {
        plan->fetch->context.stopRequested = true;
        plan->fetch->context.connection.abort();
    }
}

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

// Under the lock: the transfer a thread runs next, taken from waiting; null
// at the end. Without pacing it is the first waiting. With it, the first
// whose server's turn has come (or that ends at once); while none has, the
// thread sleeps until the earliest turn, woken sooner by new work, Stop or
// Skip. A transfer waiting for its server so holds no thread: the other
// servers' transfers, the worker's entry among them, go meanwhile.
Prefetcher::Fetch* Prefetcher::pick(std::unique_lock<std::mutex>& guard)
{
    for (;;) {
        work.wait(guard, [this] { return closing || !waiting.empty(); });
        if (waiting.empty())
            return nullptr;
        const RequestPacing::Clock::time_point now = RequestPacing::Clock::now();
        std::optional<RequestPacing::Clock::time_point> earliest;
        for (auto at = waiting.begin(); at != waiting.end(); ++at) {
            Fetch& candidate = **at;
            const RequestPacing::Clock::time_point start = candidate.may_start(now);
            if (start <= now) {
                waiting.erase(at);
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
            fetch->running = true;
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
    Fetch* next = waiting.front();
    if (next->key != key || next->needsNewConnection || next->context.stopRequested)
        return nullptr;
    waiting.pop_front();
    next->running = true;
    next->boarded = true;
    return next;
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
        fetch.running = false;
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
    bool queued = true;
    {
        const std::lock_guard guard(lock);
        fetch.running = false;
        fetch.boarded = false;
        try {
            // It was asked for before every transfer still waiting.
            waiting.push_front(&fetch);
        } catch (const std::bad_alloc&) {
            queued = false;
        }
    }
    if (!queued) {
        fetch.result = TransferResult::RETRY;
        arrived(fetch);
        return;
    }
    work.notify_one();
}

std::unique_ptr<Prefetcher::Fetch> Prefetcher::make_fetch(RetrievalJob& job, StringEntry& entry)
{
    std::unique_ptr<Fetch> fetch;
    try {
        fetch = std::make_unique<Fetch>(lock, changed, entry);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (find_target(*job.settings, entry.text, fetch->parts, fetch->info) != TARGET_OK)
        return nullptr;
    FetchContext& own = fetch->context;
    own.settings = job.settings;
    own.abortableConnect = true;
    own.pool = job.fetch.pool;
    // Lines the run's log would drop are not kept either.
    fetch->log.mask = job.log && job.log->file ? job.log->mask : 0;
    fetch->log.divert = [report = &fetch->report](std::uint32_t category, std::string text) {
        report->log_line(category, std::move(text));
    };
    // The run's TLS client is shared, so every transfer resumes its sessions.
    if (is_secure_schema(fetch->parts.schema) && !job.fetch.tls) {
        try {
            job.fetch.tls = std::make_shared<TlsClient>();
        } catch (const std::bad_alloc&) { }
    }
    own.tls = job.fetch.tls;
    if (own.pool)
        fetch->key = connection_key(*job.settings, fetch->parts);
    if (job.pacing) {
        fetch->sending.start.pacing = job.pacing.get();
        fetch->paceKey = pacing_key(fetch->parts);
    }
    return fetch;
}

// Under the lock.
void Prefetcher::start(
    std::unique_ptr<Fetch>& slot, RetrievalJob& job, StringEntry& entry, bool first)
{
    std::unique_ptr<Fetch> fetch = make_fetch(job, entry);
    if (!fetch)
        return;
    // After Stop the entry in work still gets its transfer, which ends at once.
    if (aborted)
        fetch->context.stopRequested = true;
    fetch->alone = inFlight == 0
        && std::none_of(window.begin(), window.end(),
            [](const std::unique_ptr<Plan>& plan) { return plan->fetch != nullptr; });
    try {
        if (first)
            waiting.push_front(fetch.get());
        else
            waiting.push_back(fetch.get());
    } catch (const std::bad_alloc&) {
        return;
    }
    slot = std::move(fetch);
    ++inFlight;
    work.notify_one();
}

// Under the lock: a plan for the queue entry after the window's last.
bool Prefetcher::extend_window(RetrievalJob& job)
{
    StringEntry* next = window.empty() ? job.queue.cursor : window.back()->entry->next;
    if (!next)
        return false;
    try {
        auto plan = std::make_unique<Plan>();
        plan->entry = next;
        UrlParts parts;
        ResponseInfo info;
        plan->target = find_target(*job.settings, next->text, parts, info);
        plan->path = std::move(info.localPath);
        window.push_back(std::move(plan));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Under the lock: the plan's transfer, if any, has ended or never starts.
void Prefetcher::settle(std::unique_lock<std::mutex>& guard, Plan& plan)
{
    if (!plan.fetch || plan.fetch->done)
        return;
    Fetch& fetch = *plan.fetch;
    const auto queued = std::find(waiting.begin(), waiting.end(), &fetch);
    if (queued != waiting.end()) {
        waiting.erase(queued);
        --inFlight;
        fetch.done = true;
        return;
    }
    fetch.context.stopRequested = true;
    fetch.context.connection.abort();
    changed.wait(guard, [&] { return fetch.done; });
}

void Prefetcher::taken(const StringEntry& entry)
{
    std::unique_lock guard(lock);
    // A transfer the worker never took over (its entry was refused after
    // all) ends before its files go.
    if (current)
        settle(guard, *current);
    current.reset();
    if (!window.empty() && window.front()->entry == &entry) {
        current = std::move(window.front());
        window.pop_front();
        return;
    }
    // The window lost its place in the queue: start it again from here.
    for (auto& plan : window)
        settle(guard, *plan);
    window.clear();
}

void Prefetcher::top_up(RetrievalJob& job)
{
    // Kept connections carry PIPELINED_REQUESTS each, and one more transfer
    // per connection waits, so that the next request goes out as soon as a
    // reply has come. Under pacing, transfers waiting for their server's turn
    // hold no thread: the window's entries may all wait, so that while one
    // server is waited for, the entries for others behind it start.
    const std::size_t flight = job.pacing ? limit * PREFETCH_ENTRIES_PER_CONNECTION
        : job.fetch.pool                  ? limit * (PIPELINED_REQUESTS + 1)
                                          : limit;
    const std::lock_guard guard(lock);
    if (aborted || closing || roomRanOut || inFlight >= flight)
        return;
    const std::size_t widest = std::max(limit * PREFETCH_ENTRIES_PER_CONNECTION, flight + limit);
    std::vector<const std::string*> earlier;
    earlier.reserve(widest + 1);
    if (current && current->target == TARGET_OK)
        earlier.push_back(&current->path);
    for (std::size_t i = 0; inFlight < flight; ++i) {
        if (i == window.size() && (window.size() >= widest || !extend_window(job)))
            break;
        Plan& plan = *window[i];
        if (plan.target != TARGET_OK)
            continue;
        if (!plan.fetch && !conflicts(plan.path, earlier))
            start(plan.fetch, job, *plan.entry, false);
        earlier.push_back(&plan.path);
    }
}

TransferResult Prefetcher::take_over(RetrievalJob& job, ResponseInfo& info, ReceivedBody& body)
{
    std::unique_lock guard(lock);
    if (!current || current->entry != job.currentEntry) {
        // Not planned ahead: the window was empty when the entry was taken.
        std::unique_ptr<Plan> plan;
        try {
            plan = std::make_unique<Plan>();
        } catch (const std::bad_alloc&) {
            return TransferResult::NOTHING;
        }
        plan->entry = job.currentEntry;
        plan->target = TARGET_OK;
        plan->path = info.localPath;
        current = std::move(plan);
    }
    Fetch* fetch = current->fetch.get();
    if (!fetch) {
        start(current->fetch, job, *job.currentEntry, true);
        fetch = current->fetch.get();
        if (!fetch) {
            guard.unlock();
            return transfer_here(job, info, body);
        }
    } else if (!fetch->running && !fetch->done) {
        // Made ahead but still waiting for a thread: it goes first now.
        const auto queued = std::find(waiting.begin(), waiting.end(), fetch);
        if (queued != waiting.end()) {
            waiting.erase(queued);
            waiting.push_front(fetch);
        }
    }
    fetch->report.watched = true;
    std::size_t seenEnded = ended;
    for (;;) {
        const std::vector<ReportedEvent> events = fetch->report.take();
        const bool finished = fetch->done;
        if (finished && fetch->body.noRoom && !fetch->alone && !aborted) {
            // What is left of this attempt's report is dropped with it.
            fetch = fetch_alone(guard, job);
            if (!fetch) {
                guard.unlock();
                return transfer_here(job, info, body);
            }
            fetch->report.watched = true;
            continue;
        }
        guard.unlock();
        replay_report(job, events);
        // The thread this transfer leaves free gets the next entry now, not
        // after the worker has stored and scanned this one.
        top_up(job);
        if (finished)
            break;
        guard.lock();
        changed.wait(
            guard, [&] { return fetch->report.has_events() || fetch->done || ended != seenEnded; });
        seenEnded = ended;
    }
    // Everything the transfer wrote is the worker's now: the thread is done
    // with it, as the lock taken after its end shows.
    guard.lock();
    job.currentEntry->state = fetch->report.state();
    job.status.itemBytes = fetch->context.itemBytes;
    job.status.itemSize = fetch->context.itemSize;
    job.fetch.itemBytes = fetch->context.itemBytes;
    job.fetch.itemSize = fetch->context.itemSize;
    info = std::move(fetch->info);
    body = std::move(fetch->body);
    const TransferResult result = fetch->result;
    current->fetch.reset();
    return result;
}

// Under the lock: the transfers ahead end and go with their bodies, and the
// entry in work's transfer starts anew, alone. Null when out of memory.
Prefetcher::Fetch* Prefetcher::fetch_alone(std::unique_lock<std::mutex>& guard, RetrievalJob& job)
{
    roomRanOut = true;
    for (const auto& plan : window)
        abort_plan(plan);
    for (auto& plan : window)
        settle(guard, *plan);
    window.clear();
    current->fetch.reset();
    start(current->fetch, job, *job.currentEntry, true);
    return current->fetch.get();
}

void Prefetcher::finish()
{
    std::unique_lock guard(lock);
    aborted = true;
    // Every transfer is told first, so they end together, not one by one.
    for (const auto& plan : window)
        abort_plan(plan);
    abort_plan(current);
    for (auto& plan : window)
        settle(guard, *plan);
    if (current)
        settle(guard, *current);
    window.clear();
    current.reset();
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
        for (const auto& plan : window)
            abort_plan(plan);
        abort_plan(current);
    }
    // Threads asleep until a server's turn end the transfers waiting now.
    work.notify_all();
}

void Prefetcher::abort_current()
{
    const std::lock_guard guard(lock);
    if (current && current->fetch && !current->fetch->done) {
        Fetch& fetch = *current->fetch;
        if (fetch.boarded) {
            fetch.skipPending = true;
        } else if (!fetch.running && fetch.sending.start.pacing) {
            // Waiting for its server's turn, it holds no connection to end.
            fetch.skipped = true;
            work.notify_all();
        } else {
            fetch.context.connection.abort();
        }
    }
}

} // namespace tamrix
