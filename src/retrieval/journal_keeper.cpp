#include "retrieval/journal_keeper.h"

#include <chrono>
#include <filesystem>
#include <utility>

namespace tamrix {

namespace {

// At most one write and sync a second: a crash loses no more than that.
constexpr auto FLUSH_INTERVAL = std::chrono::seconds(1);

JournalQueued queued_record(const StringEntry& entry)
{
    JournalQueued record;
    record.text = entry.text;
    record.depth = entry.depth;
    record.scanDepth = entry.scanDepth;
    if (entry.parent)
        record.parent = entry.parent->index;
    record.redirects = entry.redirects;
    record.retries = entry.retries;
    return record;
}

} // namespace

JournalKeeper::JournalKeeper(std::string_view folder, const RunJournalHeader& runHeader,
    std::optional<std::size_t> cutAt, const StringEntry* last)
    : dataFolder(folder)
    , header(runHeader)
    , continueAt(cutAt)
    , lastJournaled(last)
{
    flusher = std::thread([this] { write_batches(); });
}

JournalKeeper::~JournalKeeper()
{
    finish(false);
}

void JournalKeeper::entry_ended(
    const StringList& queue, const StringEntry& entry, const EntryOutcome& outcome)
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (failed || ending)
            return;
    }
    encoded.clear();
    const StringEntry* next = lastJournaled ? lastJournaled->next : queue.head;
    for (; next; next = next->next) {
        append_record(encoded, queued_record(*next));
        lastJournaled = next;
    }
    JournalEnded ended;
    ended.entry = entry.index;
    ended.state = entry.state;
    ended.retries = entry.retries;
    ended.scanned = outcome.scanned;
    ended.retrieved = outcome.retrieved;
    ended.bytes = outcome.bytes;
    ended.text = outcome.text;
    append_record(encoded, ended);
    const std::lock_guard<std::mutex> hold(lock);
    pending.append(encoded);
}

void JournalKeeper::write_batches()
{
    std::unique_lock<std::mutex> held(lock);
    while (!ending) {
        wake.wait_for(held, FLUSH_INTERVAL, [this] { return ending; });
        if (ending || pending.empty())
            continue;
        const std::string batch = std::exchange(pending, {});
        held.unlock();
        const bool written = write(batch);
        held.lock();
        if (!written) {
            failed = true;
            pending.clear();
            return;
        }
    }
}

bool JournalKeeper::write(std::string_view batch)
{
    if (!writer) {
        // The data folder is made as the first stored copy would make it.
        std::error_code ignored;
        if (!dataFolder.empty())
            std::filesystem::create_directories(dataFolder, ignored);
        writer.emplace(dataFolder, header, RunJournalWriter::Clock::now(), continueAt);
    }
    writer->add_encoded(batch);
    note(writer->flush());
    return !writer->failure();
}

void JournalKeeper::finish(bool all)
{
    std::string rest;
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (ending)
            return;
        ending = true;
        rest = std::exchange(pending, {});
    }
    wake.notify_all();
    if (flusher.joinable())
        flusher.join();
    if (all) {
        // A journal that failed is removed too: it would only mislead.
        if (writer)
            note(writer->remove());
        else
            note(remove_journal(dataFolder, header.startUrl));
        remove_empty_journal_folders(dataFolder);
        return;
    }
    if (!failed && !rest.empty())
        write(rest);
}

void JournalKeeper::note(std::optional<std::string> why)
{
    if (!why)
        return;
    const std::lock_guard<std::mutex> hold(lock);
    failure = std::move(why);
}

std::optional<std::string> JournalKeeper::take_failure()
{
    const std::lock_guard<std::mutex> hold(lock);
    return std::exchange(failure, std::nullopt);
}

} // namespace tamrix
