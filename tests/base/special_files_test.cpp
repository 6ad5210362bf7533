// Names below the data folder that are no regular files: open_regular_beneath
// looks at what a name is before it opens it, so a FIFO or a device is never
// opened, not even for a moment, and nothing waits on one.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/storage_tree.h"
#include "support/special_nodes.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

namespace fs = std::filesystem;

// <data>/host with a stored page, a folder, two FIFOs (one with a writer
// waiting for its reader, one without any writer, where a blocking open
// would wait for ever) and links to a FIFO and to a device.
class SpecialFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir.path() / "data/host/docs");
        dir.write("data/host/page.html", "stored");
        ASSERT_TRUE(test::make_fifo(host("fifo")));
        ASSERT_TRUE(test::make_fifo(host("quiet")));
        fs::create_symlink("fifo", host("link-to-fifo"));
        fs::create_symlink("/dev/zero", host("link-to-zero"));
        root = open_tree_root(dir.file("data"));
        ASSERT_TRUE(root.valid());
    }

    std::string host(std::string_view name) const
    {
        return dir.file("data/host/") + std::string(name);
    }

    test::TempDir dir;
    UniqueFd root;
};

TEST_F(SpecialFiles, OnlyRegularFilesAndFoldersAreOpened)
{
    const test::DeviceNode null("/dev/null", host("null"));
    const test::DeviceNode zero("/dev/zero", host("zero"));
    if (!null.ready() || !zero.ready())
        GTEST_SKIP() << "no device node in the tree: " << null.failure() << zero.failure();
    // A bind mount is seen only from a root opened after it.
    root = open_tree_root(dir.file("data"));
    test::OpenWatch watch;
    watch.add(host("fifo"));
    watch.add(host("quiet"));
    if (null.own_inode() && zero.own_inode()) {
        watch.add(host("null"));
        watch.add(host("zero"));
    }
    const test::WaitingWriter writer(host("fifo"), "woken");

    struct Case {
        const char* below;
        int flags;
        int error;
    };

    const Case cases[] = {
        { "host/fifo", O_RDONLY, ENXIO },
        { "host/fifo", O_RDONLY | O_NONBLOCK | O_NOCTTY, ENXIO },
        { "host/quiet", O_RDONLY, ENXIO },
        { "host/quiet", O_WRONLY, ENXIO },
        { "host/null", O_RDONLY, ENXIO },
        { "host/null", O_WRONLY, ENXIO },
        { "host/zero", O_RDONLY | O_NOATIME, ENXIO },
        { "host/zero", O_PATH, ENXIO },
        { "host/fifo", O_RDONLY | O_DIRECTORY, ENOTDIR },
        { "host/zero", O_PATH | O_DIRECTORY, ENOTDIR },
        { "host/fifo/page.html", O_RDONLY, ENOTDIR },
        { "host/docs", O_RDONLY, ENXIO },
        { "host/link-to-fifo", O_RDONLY, ELOOP },
        { "host/link-to-zero", O_RDONLY, ELOOP },
        { "host/link-to-zero", O_RDONLY | O_DIRECTORY, ELOOP },
        { "host/missing", O_RDONLY, ENOENT },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.below) + " flags " + std::to_string(c.flags));
        errno = 0;
        const UniqueFd fd = open_regular_beneath(root.get(), c.below, c.flags);
        EXPECT_FALSE(fd.valid());
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
    }
    EXPECT_EQ(watch.opened(), std::vector<std::string> {});
    EXPECT_TRUE(writer.waiting()) << "the FIFO's writer was woken";
}

TEST_F(SpecialFiles, RegularFilesAndFoldersOpenForUse)
{
    struct Case {
        const char* below;
        int flags;
        const char* bytes; // read from it; nullptr: a folder or an O_PATH descriptor
    };

    const Case cases[] = {
        { "host/page.html", O_RDONLY, "stored" },
        { "host//./page.html", O_RDONLY | O_NOCTTY | O_NONBLOCK, "stored" },
        { "host/page.html", O_RDONLY | O_NOFOLLOW | O_NOATIME, "stored" },
        { "host/page.html", O_PATH, nullptr },
        { "host/docs", O_RDONLY | O_DIRECTORY, nullptr },
        { "host/docs", O_PATH | O_DIRECTORY, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.below) + " flags " + std::to_string(c.flags));
        const UniqueFd fd = open_regular_beneath(root.get(), c.below, c.flags);
        ASSERT_TRUE(fd.valid()) << std::strerror(errno);
        EXPECT_EQ(fcntl(fd.get(), F_GETFD), FD_CLOEXEC);
        const int status = fcntl(fd.get(), F_GETFL);
        EXPECT_EQ(status & O_PATH, c.flags & O_PATH);

        struct stat info { };

        ASSERT_EQ(fstat(fd.get(), &info), 0);
        EXPECT_EQ(S_ISDIR(info.st_mode), (c.flags & O_DIRECTORY) != 0);
        if (!c.bytes)
            continue;
        char buffer[16] = {};
        EXPECT_EQ(
            read(fd.get(), buffer, sizeof buffer), static_cast<ssize_t>(std::strlen(c.bytes)));
        EXPECT_STREQ(buffer, c.bytes);
    }
}

// The regular file is opened again through /proc; without /proc the name is
// there all the same, and must not pass for a missing copy.
TEST_F(SpecialFiles, WithoutProcNothingPassesForMissing)
{
    constexpr int NO_PRIVATE_PROC = 200;
    constexpr int OPENED = 201;
    const pid_t child = fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0
            || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            _exit(NO_PRIVATE_PROC);
        errno = 0;
        const UniqueFd fd = open_regular_beneath(root.get(), "host/page.html", O_RDONLY);
        _exit(fd.valid() ? OPENED : errno);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == NO_PRIVATE_PROC)
        GTEST_SKIP() << "no mount namespace to hide /proc in";
    EXPECT_EQ(WEXITSTATUS(status), ENOSYS) << std::strerror(WEXITSTATUS(status));
}

} // namespace
} // namespace tamrix
