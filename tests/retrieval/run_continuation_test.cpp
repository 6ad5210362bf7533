// Rebuilding an interrupted run's queue from its journal: order, depths,
// parents, counts and states; the ended prefix taken; cut-off work dropped.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "retrieval/run_continuation.h"

namespace tamrix {
namespace {

std::string journal_of(const std::vector<JournalRecord>& records)
{
    RunJournalHeader header;
    header.startUrl = "http://h.invalid/";
    std::string bytes = encode_header(header);
    for (const JournalRecord& record : records)
        append_record(bytes, record);
    return bytes;
}

JournalEnded ended(std::uint32_t entry, std::int32_t state, std::uint64_t bytes, const char* text)
{
    return JournalEnded { entry, state, 0, true, bytes > 0, bytes, text };
}

TEST(RunContinuation, RebuildsTheQueueAsTheJournalLeftIt)
{
    const std::string bytes = journal_of({
        JournalQueued { "http://h.invalid/", 1, 1, std::nullopt, 0 },
        JournalQueued { "http://h.invalid/a.html", 2, 2, 0U, 0 },
        JournalQueued { "http://h.invalid/old.html", 2, 2, 0U, 0 },
        ended(0, ENTRY_DONE, 100, "OK"),
        JournalQueued { "http://h.invalid/b.css", 3, 0, 1U, 0 },
        ended(1, ENTRY_DONE, 50, "OK"),
        JournalQueued { "http://h.invalid/new.html", 2, 2, 2U, 1 },
        JournalEnded { 2, ENTRY_DONE, 0, false, false, 0, "redirected" },
        // The next entry's work was cut off: its queued record is dropped.
        JournalQueued { "http://h.invalid/c.html", 4, 4, 3U, 0 },
    });
    const auto contents = read_journal(bytes);
    ASSERT_TRUE(contents);
    const JournalProgress progress = journal_progress(*contents);
    EXPECT_EQ(progress.done, 3u);
    EXPECT_EQ(progress.entries, 5u);

    StringList queue;
    const auto continuation = rebuild_queue(*contents, queue);
    ASSERT_TRUE(continuation);
    EXPECT_EQ(continuation->progress.done, 3u);
    EXPECT_EQ(continuation->totalBytes, 150);
    EXPECT_EQ(continuation->pagesRetrieved, 2);
    EXPECT_EQ(continuation->texts, (std::vector<std::string> { "OK", "OK", "redirected" }));

    struct Row {
        const char* text;
        std::int32_t depth, scanDepth, state;
        const char* parent;
        std::uint32_t redirects;
    };

    const Row rows[] = {
        { "http://h.invalid/", 1, 1, ENTRY_DONE, nullptr, 0 },
        { "http://h.invalid/a.html", 2, 2, ENTRY_DONE, "http://h.invalid/", 0 },
        { "http://h.invalid/old.html", 2, 2, ENTRY_DONE, "http://h.invalid/", 0 },
        { "http://h.invalid/b.css", 3, 0, ENTRY_PENDING, "http://h.invalid/a.html", 0 },
        { "http://h.invalid/new.html", 2, 2, ENTRY_PENDING, "http://h.invalid/old.html", 1 },
    };
    const StringEntry* entry = queue.head;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->text, row.text);
        EXPECT_EQ(entry->depth, row.depth);
        EXPECT_EQ(entry->scanDepth, row.scanDepth);
        EXPECT_EQ(entry->state, row.state);
        EXPECT_EQ(entry->redirects, row.redirects);
        EXPECT_EQ(
            entry->parent ? entry->parent->text : std::string("-"), row.parent ? row.parent : "-");
        entry = entry->next;
    }
    EXPECT_EQ(entry, nullptr);
    // The next entry taken is the first not ended; every text is known.
    EXPECT_EQ(queue.taken, 3);
    EXPECT_EQ(queue.pending, 2);
    ASSERT_NE(queue.cursor, nullptr);
    EXPECT_EQ(queue.cursor->text, "http://h.invalid/b.css");
    EXPECT_EQ(list_contains(queue, "http://h.invalid/A.HTML"), 1);
    EXPECT_EQ(list_contains(queue, "http://h.invalid/c.html"), 0);
}

TEST(RunContinuation, OnlyEndsInOrderCountAndRetriesKeepTheirCounts)
{
    const std::string bytes = journal_of({
        JournalQueued { "http://h.invalid/", 1, 1, std::nullopt, 0 },
        JournalQueued { "http://h.invalid/x", 2, 2, 0U, 0 },
        JournalQueued { "http://h.invalid/y", 2, 2, 0U, 0 },
        JournalEnded { 0, ENTRY_DONE, 0, true, true, 10, "OK" },
        // A retry of x: same text, with the count of failures before it.
        JournalQueued { "http://h.invalid/x", 2, 2, 0U, 0, 1 },
        JournalEnded { 1, ENTRY_FAILED, 1, false, false, 0, "receive error" },
        // An end out of order: its entry is done again.
        JournalEnded { 3, ENTRY_DONE, 0, false, true, 5, "OK" },
    });
    const auto contents = read_journal(bytes);
    ASSERT_TRUE(contents);
    StringList queue;
    const auto continuation = rebuild_queue(*contents, queue);
    ASSERT_TRUE(continuation);
    EXPECT_EQ(continuation->progress.done, 2u);
    EXPECT_EQ(continuation->progress.entries, 4u);
    EXPECT_EQ(continuation->totalBytes, 10);
    ASSERT_NE(queue.cursor, nullptr);
    EXPECT_EQ(queue.cursor->text, "http://h.invalid/y");
    const StringEntry* retry = queue.tail;
    EXPECT_EQ(retry->text, "http://h.invalid/x");
    EXPECT_EQ(retry->retries, 1u);
    EXPECT_EQ(retry->state, ENTRY_PENDING);
    EXPECT_EQ(queue.head->next->retries, 1u);
    EXPECT_EQ(queue.head->next->state, ENTRY_FAILED);
}

TEST(RunContinuation, AJournalWithoutAnEndHasNothingDone)
{
    const auto contents = read_journal(
        journal_of({ JournalQueued { "http://h.invalid/", 1, 1, std::nullopt, 0 } }));
    ASSERT_TRUE(contents);
    EXPECT_EQ(journal_progress(*contents).done, 0u);
    EXPECT_EQ(journal_progress(*contents).entries, 0u);
    StringList queue;
    const auto continuation = rebuild_queue(*contents, queue);
    ASSERT_TRUE(continuation);
    EXPECT_EQ(continuation->progress.done, 0u);
    EXPECT_EQ(queue.head, nullptr);
}

} // namespace
} // namespace tamrix
