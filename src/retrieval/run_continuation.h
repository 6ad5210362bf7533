// Continuing an interrupted run: what its journal says of its progress, and
// its queue rebuilt from the journal as it stood.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "retrieval/run_journal_format.h"
#include "settings/string_list.h"

namespace tamrix {

// Of the journal's complete part: the entries queued, and how many of the
// leading ones ended. An entry ends only after every entry before it, so
// the ended ones are a prefix; an end out of that order is taken as not
// there (its entry is done again).
struct JournalProgress {
    std::uint32_t done = 0;
    std::uint32_t entries = 0;
};

JournalProgress journal_progress(const JournalContents& contents);

struct Continuation {
    JournalProgress progress;
    std::int64_t totalBytes = 0; // of the ended entries
    std::int32_t pagesRetrieved = 0;
    std::vector<std::string> texts; // the last status text of each ended entry
};

// Rebuilds queue, which must be empty, from the complete part of contents:
// every entry in its order, with its depths, parent, redirect and retry
// counts. The ended entries (the first progress.done) get their states and
// are taken, so that the next list_take gives the first entry to be fetched.
// nullopt when memory runs short; queue is then empty again.
std::optional<Continuation> rebuild_queue(const JournalContents& contents, StringList& queue);

} // namespace tamrix
