#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/write_all.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

std::set<std::string> folder_names(const test::TempDir& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    return names;
}

mode_t mode_of(const std::string& path)
{
    struct stat info { };

    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Sets the process's umask for one test.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask)
        : previous(::umask(mask))
    { }

    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;
    UmaskGuard(UmaskGuard&&) = delete;
    UmaskGuard& operator=(UmaskGuard&&) = delete;

    ~UmaskGuard() { ::umask(previous); }

private:
    mode_t previous;
};

// The counter in the temporary's name "<path>.<pid>-<n>.tmp".
unsigned temporary_number(const std::string& path, const std::string& temporary)
{
    const std::string head = path + "." + std::to_string(::getpid()) + "-";
    EXPECT_TRUE(temporary.starts_with(head) && temporary.ends_with(".tmp")) << temporary;
    return static_cast<unsigned>(std::stoul(temporary.substr(head.size())));
}

// Runs write in a child process whose files may grow to limit bytes, and
// returns what it returned.
int write_under_file_size_limit(rlim_t limit, const std::function<int()>& write)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit size { limit, limit };
        // Past the limit a write fails with EFBIG instead of ending the process.
        if (::setrlimit(RLIMIT_FSIZE, &size) != 0 || std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR)
            ::_exit(255);
        ::_exit(write());
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AtomicFile, WritesTheWholeFileAndLeavesNothingElse)
{
    struct Case {
        const char* name;
        bool existing;
        AtomicFileOptions options;
    };

    const Case cases[] = {
        { "a new file", false, {} },
        { "replacing a file", true, {} },
        { "a new file that must not replace one", false, { .replace = false } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir.file("data");
        if (c.existing)
            dir.write("data", "the old bytes, longer than the new");
        const std::string bytes(100000, 'n');
        EXPECT_EQ(write_file_atomically(path, bytes, c.options), 0);
        EXPECT_EQ(test::read_file(path), bytes);
        EXPECT_EQ(folder_names(dir), std::set<std::string> { "data" });
    }
}

// The temporary has its mode from the moment it exists: a key is never
// readable by others, not even while it is being written.
TEST(AtomicFile, TheTemporaryHasItsModeFromTheStart)
{
    struct Case {
        AtomicFileOptions options;
        mode_t umask;
        mode_t temporary;
        mode_t final;
    };

    const Case cases[] = {
        { { .mode = 0600 }, 022, 0600, 0600 },
        { { .mode = 0644 }, 022, 0644, 0644 },
        { { .mode = 0644 }, 077, 0600, 0600 },
        { { .mode = 0644, .exactMode = true }, 077, 0644, 0644 },
        { { .mode = 0600, .replace = false }, 022, 0600, 0600 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.options.mode << " exact "
                                        << c.options.exactMode << " umask " << c.umask);
        const UmaskGuard mask(c.umask);
        test::TempDir dir;
        const std::string path = dir.file("key");
        int error = 0;
        std::optional<AtomicFile> file = AtomicFile::create(path, c.options, error);
        ASSERT_TRUE(file) << std::strerror(error);
        temporary_number(path, file->temporary_path());
        EXPECT_EQ(mode_of(file->temporary_path()), c.temporary);
        ASSERT_TRUE(write_all(file->fd(), "secret"));
        ASSERT_EQ(file->commit(), 0);
        EXPECT_EQ(mode_of(path), c.final);
        EXPECT_EQ(test::read_file(path), "secret");
    }
}

// However a write ends without success, the old file stays as it was and
// the temporary goes.
TEST(AtomicFile, AFailedWriteLeavesTheOldFileAndNoTemporary)
{
    struct Case {
        const char* name;
        std::function<int(const std::string& path)> write;
        int expected;
    };

    const Case cases[] = {
        { "the file system refuses the rest after a short write",
            [](const std::string& path) {
                return write_under_file_size_limit(
                    4096, [&path] { return write_file_atomically(path, std::string(65536, 'n')); });
            },
            EFBIG },
        { "the file exists and must not be replaced",
            [](const std::string& path) {
                return write_file_atomically(path, "new", { .replace = false });
            },
            EEXIST },
        { "given up before the commit",
            [](const std::string& path) {
                int error = 0;
                std::optional<AtomicFile> file = AtomicFile::create(path, {}, error);
                if (!file)
                    return error;
                return write_all(file->fd(), "half") ? 0 : errno;
            },
            0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir.write("data", "old");
        EXPECT_EQ(c.write(path), c.expected);
        EXPECT_EQ(test::read_file(path), "old");
        EXPECT_EQ(folder_names(dir), std::set<std::string> { "data" });
    }
}

// A symbolic link put where the temporary or the file will go is never
// followed: its target is neither written nor created.
TEST(AtomicFile, LinksInTheWayAreNeverFollowed)
{
    test::TempDir dir;
    const std::string path = dir.file("data");
    const std::string victim = dir.write("victim", "untouched");
    const std::string absent = dir.file("absent");

    int error = 0;
    unsigned next = 0;
    {
        std::optional<AtomicFile> probe = AtomicFile::create(path, {}, error);
        ASSERT_TRUE(probe) << std::strerror(error);
        next = temporary_number(path, probe->temporary_path()) + 1;
    }
    const std::string prefix = path + "." + std::to_string(::getpid()) + "-";
    std::set<std::string> planted;
    for (unsigned n = next; n < next + 4; ++n) {
        const std::string link = prefix + std::to_string(n) + ".tmp";
        ASSERT_EQ(::symlink(n % 2 ? victim.c_str() : absent.c_str(), link.c_str()), 0);
        planted.insert(std::filesystem::path(link).filename().string());
    }
    ASSERT_EQ(write_file_atomically(path, "new"), 0);
    EXPECT_EQ(test::read_file(path), "new");
    EXPECT_EQ(test::read_file(victim), "untouched");
    EXPECT_FALSE(std::filesystem::exists(absent));
    std::set<std::string> expected = planted;
    expected.insert({ "data", "victim" });
    EXPECT_EQ(folder_names(dir), expected);

    // In the file's own place, a link is an existing file to a writer
    // that must not replace one.
    const std::string key = dir.file("key");
    ASSERT_EQ(::symlink(absent.c_str(), key.c_str()), 0);
    EXPECT_EQ(write_file_atomically(key, "secret", { .mode = 0600, .replace = false }), EEXIST);
    EXPECT_FALSE(std::filesystem::exists(absent));
    EXPECT_TRUE(std::filesystem::is_symlink(key));
}

} // namespace
} // namespace tamrix
