#include <gtest/gtest.h>

#include "retrieval/job.h"
#include "support/recording_window.h"

namespace tamrix {
namespace {

TEST(SendStatus, CopiesTheQueueCountersAndTheUrl)
{
    test::RecordingWindow window;
    RetrievalJob job;
    job.window = &window;
    StringEntry* first = list_add(job.queue, "http://host.invalid/", 1, nullptr, false);
    list_add(job.queue, "http://host.invalid/a", 2, first, false);
    list_add(job.queue, "http://host.invalid/b", 2, first, false);
    job.currentEntry = list_take(job.queue);
    job.currentUrl = job.currentEntry->text.c_str();
    job.status.itemSize = 5000000000; // over 4 GiB: byte counts are 64-bit
    job.status.itemBytes = 1234;
    job.status.totalBytes = 99;
    job.status.pagesRetrieved = 7;

    send_status(job);
    EXPECT_EQ(job.status.url, job.currentUrl);
    EXPECT_EQ(job.status.pagesTried, 1);
    EXPECT_EQ(job.status.pending, 2);

    list_take(job.queue);
    job.currentUrl = nullptr;
    send_status(job);

    const auto seen = window.notifications();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, test::Notification::FIGURES);
    EXPECT_EQ(seen[0].url, "http://host.invalid/");
    EXPECT_EQ(seen[0].figures.pagesTried, 1);
    EXPECT_EQ(seen[0].figures.pending, 2);
    EXPECT_EQ(seen[0].figures.itemSize, 5000000000);
    EXPECT_EQ(seen[0].figures.itemBytes, 1234);
    EXPECT_EQ(seen[0].figures.totalBytes, 99);
    EXPECT_EQ(seen[0].figures.pagesRetrieved, 7);
    EXPECT_EQ(seen[1].url, "");
    EXPECT_EQ(seen[1].figures.pagesTried, 2);
    EXPECT_EQ(seen[1].figures.pending, 1);
    EXPECT_EQ(job.status.url, nullptr);
}

TEST(RetrievalJob, StartsAsARunBeforeItsFirstEntry)
{
    RetrievalJob job;
    EXPECT_EQ(job.currentDepth, 1);
    EXPECT_EQ(job.currentUrl, nullptr);
    EXPECT_EQ(job.fetch.connection.get(), -1);
    EXPECT_FALSE(job.fetch.stopRequested);
    EXPECT_EQ(job.fetch.pool, nullptr);
    EXPECT_EQ(job.currentRecord, nullptr);
    EXPECT_EQ(job.status.pagesTried, 0);
}

} // namespace
} // namespace tamrix
