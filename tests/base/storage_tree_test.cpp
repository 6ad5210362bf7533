#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/storage_tree.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

namespace fs = std::filesystem;

using OpenFunction = UniqueFd (*)(int, std::string_view, int, mode_t);

// A data folder with one stored file, and links that point out of it: one to
// a folder outside, one to a file outside, one dangling to a place outside.
class StorageTree : public ::testing::TestWithParam<OpenFunction> {
protected:
    void SetUp() override
    {
        fs::create_directories(dir.path() / "data/host/docs");
        fs::create_directories(dir.path() / "outside");
        dir.write("data/host/docs/page.html", "stored");
        dir.write("outside/secret", "secret");
        fs::create_directory_symlink(dir.path() / "outside", dir.path() / "data/host/link");
        fs::create_symlink(dir.path() / "outside/secret", dir.path() / "data/host/docs/file");
        fs::create_symlink(dir.path() / "outside/new", dir.path() / "data/host/docs/dangling");
        fs::create_directory_symlink("../outside", dir.path() / "data/up");
        root = open_tree_root(dir.file("data"));
        ASSERT_TRUE(root.valid());
    }

    UniqueFd open(std::string_view below, int flags, mode_t mode = 0)
    {
        return GetParam()(root.get(), below, flags, mode);
    }

    test::TempDir dir;
    UniqueFd root;
};

TEST_P(StorageTree, OpensStoredFilesAndRefusesEveryWayOut)
{
    struct Case {
        const char* below;
        int flags;
        int error; // 0: opens
    };

    const Case cases[] = {
        { "host/docs/page.html", O_RDONLY, 0 },
        { "host//docs/./page.html", O_RDONLY, 0 },
        { "host/docs", O_PATH | O_DIRECTORY, 0 },
        { "host/docs/missing.html", O_RDONLY, ENOENT },
        { "host/docs/page.html/x", O_RDONLY, ENOTDIR },
        { "host/link/secret", O_RDONLY, ELOOP },
        { "up/secret", O_RDONLY, ELOOP },
        { "host/docs/file", O_RDONLY, ELOOP },
        { "host/docs/file", O_PATH, ELOOP },
        { "host/link", O_PATH | O_DIRECTORY, ELOOP },
        { "host/docs/dangling", O_WRONLY | O_CREAT, ELOOP },
        { "host/link/new", O_WRONLY | O_CREAT | O_EXCL, ELOOP },
        { "host/../../outside/secret", O_RDONLY, EXDEV },
        { "/etc/passwd", O_RDONLY, EXDEV },
        { "", O_RDONLY, EXDEV },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.below);
        errno = 0;
        const UniqueFd fd = open(c.below, c.flags, 0644);
        if (c.error == 0) {
            EXPECT_TRUE(fd.valid()) << std::strerror(errno);
            continue;
        }
        EXPECT_FALSE(fd.valid());
        // openat2 names a ".." that leaves the folder EXDEV; a walk may stop at the root first.
        if (c.error == EXDEV)
            EXPECT_TRUE(errno == EXDEV || errno == ELOOP) << std::strerror(errno);
        else
            EXPECT_EQ(errno, c.error) << std::strerror(errno);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "outside/new"));
    EXPECT_EQ(test::read_file(dir.path() / "outside/secret"), "secret");
}

TEST_P(StorageTree, ReadsTheStoredBytes)
{
    const UniqueFd fd = open("host/docs/page.html", O_RDONLY);
    ASSERT_TRUE(fd.valid());
    char buffer[16] = {};
    EXPECT_EQ(read(fd.get(), buffer, sizeof buffer), 6);
    EXPECT_STREQ(buffer, "stored");
}

INSTANTIATE_TEST_SUITE_P(Openers, StorageTree,
    ::testing::Values(&open_beneath, &open_beneath_by_steps),
    [](const ::testing::TestParamInfo<OpenFunction>& param) {
        return param.index == 0 ? std::string("Openat2") : std::string("Steps");
    });

TEST(StorageTreeFolders, CreatesMissingFoldersBelowTheRootOnly)
{
    test::TempDir dir;
    fs::create_directories(dir.path() / "data/host");
    fs::create_directories(dir.path() / "outside");
    fs::create_directory_symlink(dir.path() / "outside", dir.path() / "data/host/link");
    dir.write("data/host/plain", "x");
    const UniqueFd root = open_tree_root(dir.file("data"));
    ASSERT_TRUE(root.valid());

    std::string leaf;
    UniqueFd folder = open_folder_beneath(root.get(), "host/a/b/c.html", false, leaf);
    EXPECT_FALSE(folder.valid());
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(fs::exists(dir.path() / "data/host/a"));

    folder = open_folder_beneath(root.get(), "host/a/b/c.html", true, leaf);
    ASSERT_TRUE(folder.valid());
    EXPECT_EQ(leaf, "c.html");
    EXPECT_TRUE(fs::is_directory(dir.path() / "data/host/a/b"));
    const UniqueFd created(openat(folder.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
    EXPECT_TRUE(created.valid());
    EXPECT_TRUE(fs::exists(dir.path() / "data/host/a/b/c.html"));

    struct Case {
        const char* below;
        int error;
    };

    const Case refused[] = {
        { "host/link/sub/x.html", ELOOP },
        { "host/link/x.html", ELOOP },
        { "host/plain/x.html", ENOTDIR },
        { "host/a/", EISDIR },
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.below);
        errno = 0;
        EXPECT_FALSE(open_folder_beneath(root.get(), c.below, true, leaf).valid());
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
    }
    EXPECT_TRUE(fs::is_empty(dir.path() / "outside"));
}

TEST(StorageTreeNames, SplitsAtTheDataFolder)
{
    struct Case {
        std::optional<std::string_view> dataPath;
        const char* fileName;
        const char* root;
        const char* below;
    };

    const Case cases[] = {
        { "/data", "/data/host/a.html", "/data", "host/a.html" },
        { "/data/", "/data//host/a.html", "/data/", "host/a.html" },
        { "", "host/a.html", "", "host/a.html" },
        { std::nullopt, "host/index.html", "", "host/index.html" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        const TreeName name = split_tree_name(c.dataPath, c.fileName);
        EXPECT_EQ(name.root, c.root);
        EXPECT_EQ(name.below, c.below);
    }
}

} // namespace
} // namespace tamrix
