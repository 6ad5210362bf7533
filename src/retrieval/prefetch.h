// Prefetcher: transfers for the next queued entries, made while the worker
// is busy with the entry in work. The worker still takes every entry in
// queue order and acts on it as before; a transfer made ahead only saves the
// waiting for the network. Its reports are kept and handed over when the
// worker reaches its entry, and a 200 body waits in its temporary file.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/received_body.h"
#include "http/response_info.h"
#include "retrieval/job.h"
#include "retrieval/pipelined_transfer.h"
#include "retrieval/prefetch_plan.h"
#include "retrieval/transfer.h"

namespace tamrix {

// Which entries start is the plan's (retrieval/prefetch_plan.h); this runs
// them. With kept connections, each thread carries the transfers to one
// server on one connection, several requests out at once
// (retrieval/pipelined_transfer.h). Neither copied nor moved, as a
// RiderSource.
class Prefetcher : private RiderSource {
public:
    Prefetcher();
    ~Prefetcher() override;

    // Worker, before the first entry: up to connections transfers (the
    // entry in work's included) run at once from now on. False when the
    // threads cannot be started; the worker then fetches by itself.
    bool begin(std::uint32_t connections);

    // Worker: entry was taken from the queue and is now the entry in work.
    void taken(const StringEntry& entry);

    // Worker: starts transfers for queued entries after the entry in work,
    // in queue order, while the limits allow; none once a transfer found no
    // room to store its body. An entry is not started while
    // an earlier one not yet finished by the worker (the entry in work
    // included) maps to the same stored file or to a folder on its way, or
    // the other way round: what the earlier one stores must be in place
    // before the later one asks or stores.
    void top_up(RetrievalJob& job);

    // Worker: the transfer of the entry in work, started now unless it was
    // made ahead. Its reports go to the job's log and window as they come;
    // returns with the result when it ended, the entry's state set, info and
    // body filled as transfer() fills them. A transfer that found no room
    // while others ran is made again on its own, after the transfers ahead
    // are dropped: the room goes to the earlier entry, as with one
    // connection.
    TransferResult take_over(RetrievalJob& job, ResponseInfo& info, ReceivedBody& body);

    // Worker, at the run's end: aborts the transfers in flight, waits for
    // them, drops every transfer made ahead (their temporary files go) and
    // ends the threads.
    void finish();

    // GUI thread ("Stop"): every transfer in flight fails at once, those
    // waiting for their server's turn too, and none starts any more.
    void abort_all();

    // GUI thread ("Skip"): the transfer of the entry in work fails at once
    // if it is in flight, or, under pacing, while it waits for its server's
    // turn; the others go on.
    void abort_current();

private:
    struct Fetch;

    Rider* board(const std::string& key) override;
    void at_head(Rider& rider) override;
    void arrived(Rider& rider) override;
    void stranded(Rider& rider) override;

    void serve();
    Fetch* pick(std::unique_lock<std::mutex>& guard);
    Fetch* launch(RetrievalJob& job, const StringEntry& entry, bool first);
    Fetch* first_in_line(RetrievalJob& job, PlannedEntry& worked);
    Fetch* fetch_alone(
        std::unique_lock<std::mutex>& guard, RetrievalJob& job, PlannedEntry& worked);
    void fill(RetrievalJob& job);
    void drop(std::unique_lock<std::mutex>& guard, PlannedEntry& planned);
    void abort_transfers();

    // The fields below are under the lock, but threads, which is the
    // worker's. A transfer's own fields (its context, parts, info, body and
    // result) are its thread's while it runs, and the worker's once it ended.
    std::mutex lock;
    std::condition_variable changed; // the worker waits: a report came, a transfer ended
    std::condition_variable work; // the threads wait: a transfer to run, or the end
    std::vector<std::thread> threads;
    // Every transfer lives in one of these two lists, from its start until the
    // worker took it over or dropped it; it changes lists by splicing, so
    // its address, handed to the threads, stays.
    std::list<Fetch> waiting; // not picked up by a thread, in the order threads look at them
    std::list<Fetch> picked; // running, or ended and kept for the worker
    // One entry of the plan with started set for each transfer. The worker
    // changes it; Skip reads which entry is in work.
    PrefetchPlan plan;
    std::size_t limit = 1; // threads, and so connections
    std::size_t inFlight = 0; // started and not yet ended
    std::size_t ended = 0; // transfers ended so far, to wake the worker for a top-up
    bool aborted = false;
    bool closing = false;
    bool roomRanOut = false; // a body found no room: nothing more is fetched ahead
};

} // namespace tamrix
