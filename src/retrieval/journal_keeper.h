// JournalKeeper: a run's journal while the run goes. The worker hands over
// what its queue did after each entry; a thread of the keeper's own writes and
// syncs it once a second, so the worker never waits for the disk. The file is
// opened with the first write: a run that ends within its first second never
// touches the disk for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/non_copyable.h"
#include "retrieval/run_journal.h"
#include "settings/string_list.h"

namespace tamrix {

// What an entry added to the run's figures and showed last, for its end record.
struct EntryOutcome {
    bool scanned = false;
    bool retrieved = false; // answered with 200
    std::uint64_t bytes = 0;
    std::string text; // its last status text
};

class JournalKeeper : NonMovable {
public:
    // The journal of header.startUrl under dataFolder, opened when first
    // written as RunJournalWriter opens it (continueAt: the completeBytes of
    // the journal being continued), after making the data folder when it is
    // missing. lastJournaled is the last entry the journal already holds;
    // null for a fresh journal. Throws what std::thread throws.
    JournalKeeper(std::string_view dataFolder, const RunJournalHeader& header,
        std::optional<std::size_t> continueAt, const StringEntry* lastJournaled);

    // Writes what is held, as a run ended by Stop leaves it.
    ~JournalKeeper();

    // The worker, after entry's work: records the entries of queue not yet
    // in the journal (found while working on it), then entry's end. An
    // entry's records thus reach the file in this order, which is how a
    // reader tells an entry whose work was cut off.
    void entry_ended(
        const StringList& queue, const StringEntry& entry, const EntryOutcome& outcome);

    // The worker: the run ends. all: the queue was worked off, and the
    // journal (also one an earlier run left) and its empty folders are
    // removed; else what is held is written, to be continued. Then nothing
    // more is written.
    void finish(bool all);

    // Why the journal is not kept, the first time it is asked after the
    // failure; nullopt otherwise. The worker.
    std::optional<std::string> take_failure();

private:
    void write_batches();
    // Opens the writer when it is not open yet, writes batch and syncs;
    // false when the journal failed.
    bool write(std::string_view batch);
    void note(std::optional<std::string> failure);

    const std::string dataFolder;
    const RunJournalHeader header;
    const std::optional<std::size_t> continueAt;
    // The flusher's while it runs, then the worker's.
    std::optional<RunJournalWriter> writer;
    const StringEntry* lastJournaled;
    std::string encoded; // scratch of the worker's

    std::mutex lock;
    std::condition_variable wake;
    std::string pending; // records not yet handed to the writer
    bool ending = false;
    bool failed = false;
    std::optional<std::string> failure; // not yet taken
    std::thread flusher;
};

} // namespace tamrix
