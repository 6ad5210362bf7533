#include "retrieval/prefetch_plan.h"

#include <algorithm>
#include <new>
#include <utility>

#include "retrieval/pipelined_transfer.h"

namespace tamrix {

PrefetchLimits prefetch_limits(std::size_t connections, bool paced, bool keptConnections)
{
    PrefetchLimits limits;
    limits.flight = paced ? connections * PREFETCH_ENTRIES_PER_CONNECTION
        : keptConnections ? connections * (PIPELINED_REQUESTS + 1)
                          : connections;
    limits.widest
        = std::max(connections * PREFETCH_ENTRIES_PER_CONNECTION, limits.flight + connections);
    return limits;
}

bool on_one_way(const std::string& one, const std::string& other)
{
    const std::string& shorter = one.size() <= other.size() ? one : other;
    const std::string& longer = one.size() <= other.size() ? other : one;
    return longer.compare(0, shorter.size(), shorter) == 0
        && (longer.size() == shorter.size() || longer[shorter.size()] == '/');
}

void PrefetchPlan::take(const StringEntry& entry, const Drop& drop)
{
    // A transfer the worker never took over (its entry was refused after
    // all) ends before its files go.
    if (current && current->started)
        drop(*current);
    current.reset();
    if (!window.empty() && window.front().entry == &entry) {
        current = std::move(window.front());
        window.pop_front();
        return;
    }
    // The window lost its place in the queue: it starts again from here.
    drop_ahead(drop);
}

PlannedEntry* PrefetchPlan::work_on(const StringEntry& entry, const std::string& path)
{
    try {
        current = PlannedEntry { &entry, path, false };
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return &*current;
}

void PrefetchPlan::fill(const PrefetchLimits& limits, std::size_t inFlight,
    const StringEntry* cursor, const StoredFile& storedFile, const Start& start)
{
    for (std::size_t i = 0; inFlight < limits.flight; ++i) {
        if (i == window.size() && (window.size() >= limits.widest || !extend(cursor, storedFile)))
            break;
        PlannedEntry& planned = window[i];
        if (!planned.path || planned.started || conflicts(*planned.path, i))
            continue;
        planned.started = start(*planned.entry);
        if (planned.started)
            ++inFlight;
    }
}

bool PrefetchPlan::none_started_ahead() const
{
    return std::none_of(
        window.begin(), window.end(), [](const PlannedEntry& planned) { return planned.started; });
}

void PrefetchPlan::drop_ahead(const Drop& drop)
{
    for (PlannedEntry& planned : window) {
        if (planned.started)
            drop(planned);
    }
    window.clear();
}

void PrefetchPlan::clear(const Drop& drop)
{
    drop_ahead(drop);
    if (current && current->started)
        drop(*current);
    current.reset();
}

// A plan for the queue entry after the window's last.
bool PrefetchPlan::extend(const StringEntry* cursor, const StoredFile& storedFile)
{
    const StringEntry* next = window.empty() ? cursor : window.back().entry->next;
    if (!next)
        return false;
    try {
        window.push_back(PlannedEntry { next, storedFile(*next), false });
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Against the entry in work's file and those of the window's entries before
// the one at before.
bool PrefetchPlan::conflicts(const std::string& path, std::size_t before) const
{
    if (current && current->path && on_one_way(path, *current->path))
        return true;
    return std::any_of(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(before),
        [&](const PlannedEntry& earlier) {
            return earlier.path && on_one_way(path, *earlier.path);
        });
}

} // namespace tamrix
