// Runs onto a small file system that fills up: with transfers ahead of the
// worker the same files are stored as one at a time, the earlier entries
// first, and no temporary file is left.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <system_error>
#include <thread>
#include <vector>

#include "retrieval/run.h"
#include "support/path_server.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::PathReply;

constexpr const char* DISK_SIZE = "size=1m";
constexpr int FILE_COUNT = 40;
constexpr std::size_t FILE_SIZE = std::size_t { 100 } * 1024;

// A tmpfs of DISK_SIZE mounted on a new folder, unmounted again at the end.
class SmallDisk {
public:
    explicit SmallDisk(fs::path folder)
        : where(std::move(folder))
    {
        fs::create_directories(where);
        if (::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, DISK_SIZE) == 0)
            mounted = true;
        else
            error = std::error_code(errno, std::generic_category()).message();
    }

    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    SmallDisk(SmallDisk&&) = delete;
    SmallDisk& operator=(SmallDisk&&) = delete;

    ~SmallDisk()
    {
        if (mounted)
            ::umount2(where.c_str(), MNT_DETACH);
    }

    const fs::path& path() const { return where; }

    // True when less room is left than a file takes.
    bool full() const
    {
        struct statvfs room { };

        return ::statvfs(where.c_str(), &room) == 0 && room.f_bavail * room.f_bsize < FILE_SIZE;
    }

    bool mounted = false;
    std::string error;

private:
    fs::path where;
};

PathReply reply(const std::string& type, const std::string& body)
{
    return { "HTTP/1.0 200 OK\r\nContent-Type: " + type
        + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body };
}

// index.html links f0 to f39. Made to make room matter: when holdFirst, the
// first request for f0 is answered only once the disk is full, so the files
// fetched ahead of it have taken the room by then.
PathReply many_files(const std::string& path, std::size_t nth, const SmallDisk* holdFirst)
{
    if (path == "/index.html") {
        std::string page = "<html>";
        for (int k = 0; k < FILE_COUNT; ++k)
            page += "<a href=\"f" + std::to_string(k) + ".bin\">f</a>";
        return reply("text/html", page + "</html>");
    }
    if (path == "/f0.bin" && nth == 0 && holdFirst) {
        for (int tries = 0; tries < 1000 && !holdFirst->full(); ++tries)
            std::this_thread::sleep_for(10ms);
    }
    return reply("application/octet-stream", std::string(FILE_SIZE, path[2]));
}

struct DiskRun {
    std::vector<std::string> stored; // below the host's folder, sorted
    std::vector<std::string> leftovers; // temporary files
    std::size_t mostAtOnce = 0;
};

DiskRun run_onto(const SmallDisk& disk, std::uint32_t connections)
{
    test::PathServer server([&](const std::string& path, const std::string&, std::size_t nth) {
        return many_files(path, nth, connections > 1 ? &disk : nullptr);
    });
    Settings settings;
    settings.flags = DEFAULT_FLAGS | OPT_MAX_DEPTH;
    settings.maxDepth = 2;
    settings.maxRetries = 0;
    settings.connections = connections;
    settings.dataPath.set(disk.path().string());
    test::RecordingWindow window;
    DiskRun seen;
    auto job = start_run(settings, server.url("/index.html"), window);
    if (!job) {
        ADD_FAILURE() << "no run";
        return seen;
    }
    EXPECT_TRUE(window.wait_for_end(60s));
    free_run(job);
    seen.mostAtOnce = server.most_at_once();
    for (const auto& item : fs::recursive_directory_iterator(disk.path())) {
        const std::string name = item.path().filename().string();
        if (name.rfind(".tamrix-", 0) == 0)
            seen.leftovers.push_back(name);
        else if (item.is_regular_file())
            seen.stored.push_back(fs::relative(item.path(), disk.path() / "127.0.0.1").string());
    }
    std::sort(seen.stored.begin(), seen.stored.end());
    return seen;
}

TEST(RunFullDisk, FetchingAheadStoresTheSameFilesAsOneAtATime)
{
    test::TempDir dir;
    const SmallDisk first(dir.path() / "one");
    if (!first.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << first.error;
    const DiskRun one = run_onto(first, 1);
    EXPECT_EQ(one.leftovers, std::vector<std::string> {});
    ASSERT_GT(one.stored.size(), 2u);
    ASSERT_LT(one.stored.size(), static_cast<std::size_t>(FILE_COUNT)) << "the disk ran full";
    EXPECT_EQ(one.stored.front(), "f0.bin");

    const SmallDisk second(dir.path() / "many");
    ASSERT_TRUE(second.mounted) << second.error;
    const DiskRun many = run_onto(second, 16);
    EXPECT_GT(many.mostAtOnce, 1u) << "transfers ran ahead";
    EXPECT_EQ(many.stored, one.stored);
    EXPECT_EQ(many.leftovers, std::vector<std::string> {});
}

} // namespace
} // namespace tamrix
