// Whole runs of a page that needs its parts (style sheets with an import, a
// font and a background, a script, a frame, srcset images, an icon), with and
// without page parts, against a real nginx.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "retrieval/run.h"
#include "support/parts_site.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct PartsRun {
    std::vector<std::string> files; // below the host's folder, sorted
    std::vector<std::string> entries; // "path state depth", in queue order
    std::vector<std::string> log;
};

class RunParts : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!site.missing.empty())
            GTEST_SKIP() << site.missing;
        ASSERT_TRUE(site.nginx && site.nginx->running());
    }

    PartsRun run(std::uint32_t flags, std::uint32_t connections = 1)
    {
        Settings settings;
        settings.flags = flags;
        settings.maxDepth = 2;
        settings.maxRetries = 0;
        settings.logMask = 15;
        settings.connections = connections;
        settings.dataPath.set(dir.file("data"));
        settings.logPath.set(dir.file("run.log"));
        fs::remove(dir.file("run.log"));
        test::RecordingWindow window;
        auto job = start_run(settings, site.url("/index.html"), window);
        PartsRun seen;
        if (!job) {
            ADD_FAILURE() << "no run";
            return seen;
        }
        EXPECT_TRUE(window.wait_for_end(60s));
        const std::string root = site.url("/");
        for (const StringEntry* entry = job->queue.head; entry; entry = entry->next) {
            const std::string& url = entry->text;
            seen.entries.push_back((url.rfind(root, 0) == 0 ? url.substr(root.size()) : url) + " "
                + std::to_string(entry->state) + " " + std::to_string(entry->depth));
        }
        free_run(job);
        const fs::path host = fs::path(dir.file("data")) / "127.0.0.1";
        if (fs::exists(host)) {
            for (const auto& file : fs::recursive_directory_iterator(host)) {
                if (file.is_regular_file())
                    seen.files.push_back(fs::relative(file.path(), host).string());
            }
        }
        std::sort(seen.files.begin(), seen.files.end());
        std::istringstream log(test::read_file(dir.file("run.log")));
        for (std::string line; std::getline(log, line);)
            seen.log.push_back(line.size() > 21 ? line.substr(21) : line);
        return seen;
    }

    static std::vector<std::string> sorted(std::vector<std::string> paths)
    {
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    test::PartsSite site;
    test::TempDir dir;
};

constexpr std::uint32_t DEPTH_TWO = DEFAULT_FLAGS | OPT_MAX_DEPTH;

TEST_F(RunParts, WithThePartsEveryPartIsStored)
{
    const PartsRun first = run(DEPTH_TWO | OPT_PAGE_PARTS);
    EXPECT_EQ(first.files, sorted(test::PartsSite::part_paths()));
    const std::vector<std::string> entries = {
        "index.html 1 1",
        "css/style.css 1 0",
        "favicon.svg 1 0",
        "frame.html 1 2",
        "img/small.svg 1 0",
        "img/large.svg 1 0",
        "other.html 1 2",
        "js/app.js 1 0",
        "css/base.css 1 0",
        "fonts/display.ttf 1 0",
        "img/bg.svg 1 0",
    };
    EXPECT_EQ(first.entries, entries);
    EXPECT_NE(std::find(first.log.begin(), first.log.end(),
                  "* Want page part '" + site.url("/css/base.css") + "'!"),
        first.log.end());

    // The second pass asks for each one conditionally and rescans the page and
    // the sheet from their copies, which queues the same entries again.
    const PartsRun second = run(DEPTH_TWO | OPT_PAGE_PARTS);
    EXPECT_EQ(second.files, first.files);
    EXPECT_EQ(second.entries, entries);
}

TEST_F(RunParts, WithoutThePartsTheRunIsAsBefore)
{
    const PartsRun seen = run(DEPTH_TWO);
    EXPECT_EQ(seen.files, sorted(test::PartsSite::page_paths()));
    EXPECT_EQ(seen.entries,
        (std::vector<std::string> { "index.html 1 1", "img/small.svg 1 0", "other.html 1 2" }));
    EXPECT_EQ(
        std::count_if(seen.log.begin(), seen.log.end(),
            [](const std::string& line) { return line.find("page part") != std::string::npos; }),
        0);
}

TEST_F(RunParts, FetchingAheadStoresTheSameParts)
{
    const PartsRun one = run(DEPTH_TWO | OPT_PAGE_PARTS, 1);
    fs::remove_all(dir.file("data"));
    const PartsRun ahead = run(DEPTH_TWO | OPT_PAGE_PARTS, 8);
    EXPECT_EQ(ahead.files, one.files);
    EXPECT_EQ(ahead.entries, one.entries);
}

} // namespace
} // namespace tamrix
