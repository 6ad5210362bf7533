#include "retrieval/run_continuation.h"

#include <limits>
#include <new>
#include <variant>

namespace tamrix {

namespace {

// Calls queued and ended for the complete records in order, ends only for the
// prefix of entries ended in order.
template<typename Queued, typename Ended>
void walk(const JournalContents& contents, Queued queued, Ended ended)
{
    std::uint32_t entries = 0;
    std::uint32_t done = 0;
    for (std::size_t i = 0; i < contents.completeRecords && i < contents.records.size(); ++i) {
        const JournalRecord& record = contents.records[i];
        if (const auto* added = std::get_if<JournalQueued>(&record)) {
            queued(*added, entries++);
        } else {
            const auto& end = std::get<JournalEnded>(record);
            if (end.entry == done)
                ended(end, done++);
        }
    }
}

} // namespace

JournalProgress journal_progress(const JournalContents& contents)
{
    JournalProgress progress;
    walk(
        contents, [&](const JournalQueued&, std::uint32_t) { ++progress.entries; },
        [&](const JournalEnded&, std::uint32_t) { ++progress.done; });
    return progress;
}

std::optional<Continuation> rebuild_queue(const JournalContents& contents, StringList& queue)
{
    Continuation result;
    std::vector<StringEntry*> byIndex;
    bool short_of_memory = false;
    try {
        walk(
            contents,
            [&](const JournalQueued& record, std::uint32_t) {
                if (short_of_memory)
                    return;
                StringEntry* parent = record.parent ? byIndex[*record.parent] : nullptr;
                StringEntry* entry = list_add(queue, record.text, record.depth, parent, true);
                if (!entry) {
                    short_of_memory = true;
                    return;
                }
                entry->scanDepth = record.scanDepth;
                entry->redirects = record.redirects;
                entry->retries = record.retries;
                byIndex.push_back(entry);
                ++result.progress.entries;
            },
            [&](const JournalEnded& record, std::uint32_t index) {
                if (short_of_memory)
                    return;
                StringEntry& entry = *byIndex[index];
                entry.state = record.state;
                entry.retries = record.retries;
                result.texts.push_back(record.text);
                result.totalBytes += static_cast<std::int64_t>(std::min<std::uint64_t>(record.bytes,
                    std::numeric_limits<std::int64_t>::max()
                        - static_cast<std::uint64_t>(result.totalBytes)));
                if (record.retrieved)
                    ++result.pagesRetrieved;
                ++result.progress.done;
            });
    } catch (const std::bad_alloc&) {
        short_of_memory = true;
    }
    if (short_of_memory) {
        list_clear(queue);
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < result.progress.done; ++i)
        list_take(queue);
    return result;
}

} // namespace tamrix
