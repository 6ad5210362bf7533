// The half-written bodies a dead run left beside the copies: removed from the
// folders of the queue's entries, and nothing else.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "retrieval/leftover_files.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

// The id of a process that has ended and been reaped.
long dead_pid()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return static_cast<long>(child);
}

TEST(LeftoverFiles, RemovesOnlyTheTemporaryFilesOfEndedProcesses)
{
    test::TempDir dir;
    Settings settings;
    settings.dataPath.set((dir.path() / "data").string());
    const std::filesystem::path folder = dir.path() / "data" / "h.invalid" / "docs";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(dir.path() / "data" / "other.invalid");
    const std::string dead = std::to_string(dead_pid());
    const std::string ours = std::to_string(static_cast<long>(getpid()));

    struct Case {
        std::string name;
        bool removed;
    };

    const Case cases[] = {
        { ".tamrix-" + dead + "-0-123", true },
        { ".tamrix-" + dead + "-17-4", true },
        { ".tamrix-" + ours + "-0-123", false }, // this process's own
        { ".tamrix-1-0-123", false }, // a process that runs
        { ".tamrix-" + dead, false }, // not the form of one
        { ".tamrix-x" + dead + "-0-1", false },
        { "page.html", false },
        { "tamrix-" + dead + "-0-1", false },
    };
    for (const Case& c : cases)
        dir.write("data/h.invalid/docs/" + c.name, "part");
    // A link and a folder of the form are no files to remove.
    std::filesystem::create_symlink("page.html", folder / (".tamrix-" + dead + "-9-9"));
    std::filesystem::create_directory(folder / (".tamrix-" + dead + "-8-8"));
    // Not the folder of a queued entry.
    dir.write("data/other.invalid/.tamrix-" + dead + "-0-1", "part");

    StringList queue;
    list_add(queue, "http://h.invalid/docs/page.html", 1, nullptr, false);
    list_add(queue, "http://h.invalid/docs/other.html", 1, nullptr, false); // the same folder
    list_add(queue, "ftp://h.invalid/", 1, nullptr, false); // no stored copy

    EXPECT_EQ(remove_leftover_files(settings, queue.head), 2u);
    for (const Case& c : cases)
        EXPECT_EQ(std::filesystem::exists(folder / c.name), !c.removed) << c.name;
    EXPECT_TRUE(std::filesystem::is_symlink(folder / (".tamrix-" + dead + "-9-9")));
    EXPECT_TRUE(std::filesystem::is_directory(folder / (".tamrix-" + dead + "-8-8")));
    EXPECT_TRUE(
        std::filesystem::exists(dir.path() / ("data/other.invalid/.tamrix-" + dead + "-0-1")));
}

// A folder on the way that is a link is not entered.
TEST(LeftoverFiles, FollowsNoLinkBelowTheDataFolder)
{
    test::TempDir dir;
    Settings settings;
    settings.dataPath.set((dir.path() / "data").string());
    std::filesystem::create_directories(dir.path() / "outside");
    std::filesystem::create_directories(dir.path() / "data");
    const std::string name = ".tamrix-" + std::to_string(dead_pid()) + "-0-1";
    dir.write("outside/" + name, "not ours");
    std::filesystem::create_directory_symlink(
        dir.path() / "outside", dir.path() / "data/h.invalid");

    StringList queue;
    list_add(queue, "http://h.invalid/page.html", 1, nullptr, false);
    EXPECT_EQ(remove_leftover_files(settings, queue.head), 0u);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "outside" / name));
}

} // namespace
} // namespace tamrix
