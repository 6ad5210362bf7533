#include "site_mirror.h"

#include <gtest/gtest.h>
#include <system_error>

#include "retrieval/run.h"
#include "settings/settings.h"
#include "support/recording_window.h"

namespace tamrix::test {

void mirror_site(const std::string& startUrl, const std::string& data, const std::string& logFile,
    std::uint32_t flags, std::uint32_t depth, std::chrono::seconds limit)
{
    Settings settings;
    settings.flags = flags;
    settings.logMask = DEFAULT_LOG_MASK;
    settings.maxDepth = depth;
    settings.maxRetries = 1;
    settings.connections = DEFAULT_CONNECTIONS;
    settings.dataPath.set(data);
    settings.logPath.set(logFile);
    RecordingWindow window;
    auto job = start_run(settings, startUrl, window);
    ASSERT_NE(job, nullptr);
    if (!window.wait_for_end(limit)) {
        ADD_FAILURE() << "the run did not end within " << limit.count() << " s";
        stop_run(*job);
        ASSERT_TRUE(window.wait_for_end(limit)) << "the run does not stop";
    }
    free_run(job);
}

std::set<std::string> files_below(const std::filesystem::path& folder)
{
    std::set<std::string> found;
    std::error_code error;
    for (auto item = std::filesystem::recursive_directory_iterator(folder, error);
         !error && item != std::filesystem::recursive_directory_iterator(); item.increment(error)) {
        if (item->is_regular_file())
            found.insert(std::filesystem::relative(item->path(), folder).string());
    }
    return found;
}

} // namespace tamrix::test
