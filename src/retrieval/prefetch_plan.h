// PrefetchPlan: which queue entries are fetched ahead of the worker, decided
// apart from the threads that run the transfers: the window of entries after
// the one in work, where each stores its file, and which may start now.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "settings/string_list.h"

namespace tamrix {

// How far ahead of the worker transfers may start, in queue entries per
// connection: enough that one slow reply does not idle the others, few
// enough that finished bodies waiting for the worker stay few.
inline constexpr std::size_t PREFETCH_ENTRIES_PER_CONNECTION = 4;

struct PrefetchLimits {
    std::size_t flight = 1; // transfers started and not yet ended
    std::size_t widest = 1; // entries in the window, the one in work left out
};

// For connections threads. Kept connections carry PIPELINED_REQUESTS each,
// and one more transfer per connection waits, so that the next request goes
// out as soon as a reply has come. Under pacing, transfers waiting for their
// server's turn hold no thread: the window's entries may all wait, so that
// while one server is waited for, the entries for others behind it start.
PrefetchLimits prefetch_limits(std::size_t connections, bool paced, bool keptConnections);

// True when one path is the other or a folder on its way: what the earlier
// one stores must be in place before the later one asks or stores.
bool on_one_way(const std::string& one, const std::string& other);

// A queue entry as the plan sees it.
struct PlannedEntry {
    const StringEntry* entry = nullptr; // the queue keeps it for the run
    // Its stored file; none when the worker rejects it without a transfer.
    std::optional<std::string> path;
    // A transfer was started for it and is kept (by the prefetcher) until the
    // worker has taken it over or it is dropped.
    bool started = false;
};

// Used by one thread at a time; the prefetcher holds its lock.
class PrefetchPlan {
public:
    // Where an entry's reply is stored; none when it is not fetched.
    using StoredFile = std::function<std::optional<std::string>(const StringEntry& entry)>;
    // Starts a transfer for entry: true when it runs now.
    using Start = std::function<bool(const StringEntry& entry)>;
    // The transfer of a started entry goes; called before the entry leaves
    // the plan.
    using Drop = std::function<void(PlannedEntry& planned)>;

    // The entry in work's; null when it was not planned.
    PlannedEntry* in_work() { return current ? &*current : nullptr; }

    const PlannedEntry* in_work() const { return current ? &*current : nullptr; }

    // The entries after the one in work, in queue order.
    const std::deque<PlannedEntry>& ahead() const { return window; }

    // entry was taken from the queue. The old entry in work's transfer is
    // dropped; the window's first becomes the entry in work when it is entry,
    // else the window lost its place in the queue: its transfers are dropped,
    // first to last, it empties, and entry has no plan.
    void take(const StringEntry& entry, const Drop& drop);

    // The entry in work, not planned ahead, stores path. Null when out of
    // memory.
    PlannedEntry* work_on(const StringEntry& entry, const std::string& path);

    // Calls start for the window's entries in order, extending the window
    // from the queue (cursor is its next entry to take) up to limits.widest,
    // while fewer than limits.flight transfers run (inFlight so far). An
    // entry is not started while an earlier one, the entry in work included,
    // maps to the same stored file or to a folder on its way, or the other
    // way round. One whose start fails stays unstarted and still holds its
    // path against the later ones.
    void fill(const PrefetchLimits& limits, std::size_t inFlight, const StringEntry* cursor,
        const StoredFile& storedFile, const Start& start);

    // True when no entry of the window has a transfer: one started now
    // while none is in flight runs alone, and a lack of room is its own.
    bool none_started_ahead() const;

    // The window's transfers are dropped, first to last, and it empties.
    void drop_ahead(const Drop& drop);

    // Every transfer is dropped, the window's first, and the plan empties.
    void clear(const Drop& drop);

private:
    bool extend(const StringEntry* cursor, const StoredFile& storedFile);
    bool conflicts(const std::string& path, std::size_t before) const;

    std::optional<PlannedEntry> current;
    std::deque<PlannedEntry> window; // entries from the queue's cursor on
};

} // namespace tamrix
