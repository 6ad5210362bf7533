#include "support/single_run.h"

#include <chrono>
#include <gtest/gtest.h>

#include "retrieval/run.h"
#include "support/recording_window.h"

namespace tamrix::test {

using namespace std::chrono_literals;

SingleRunResult run_once(Settings& settings, const TempDir& dir, const std::string& startUrl)
{
    settings.flags = DEFAULT_FLAGS;
    settings.logMask = 15;
    settings.maxRetries = 0;
    settings.logPath.set(dir.file("run.log"));
    RecordingWindow window;
    auto job = start_run(settings, startUrl, window);
    SingleRunResult result;
    if (!job) {
        ADD_FAILURE() << "no run";
        return result;
    }
    EXPECT_TRUE(window.wait_for_end(30s));
    result.state = job->queue.head ? job->queue.head->state : -1;
    free_run(job);
    for (const auto& note : window.notifications()) {
        if (note.kind == Notification::STATUS_TEXT)
            result.itemTexts.push_back(note.text);
    }
    result.log = read_file(dir.file("run.log"));
    return result;
}

} // namespace tamrix::test
