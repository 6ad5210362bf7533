// Whole runs against a data folder that holds symbolic links: a run stores
// only below the data folder and never reads or writes through a link there.
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/xattr.h>
#include <vector>

#include "http/metadata.h"
#include "retrieval/run.h"
#include "support/loopback_server.h"
#include "support/single_run.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* STORED_DATE = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* OUTSIDE_BYTES = "outside the data folder";

bool has_user_attributes(const test::TempDir& dir)
{
    const std::string probe = dir.write("probe", "");
    return setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
}

std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(RunStorage, LinksBelowTheDataFolderAreNotFollowed)
{
    struct Case {
        const char* name;
        const char* path; // of the URL
        const char* link; // below <data>/127.0.0.1 ("" for the host folder itself)
        bool toFile; // the link names the outside file, else the outside folder
    };

    const Case cases[] = {
        { "folder on the way", "/link/x.html", "link", false },
        { "the stored file", "/x.html", "x.html", true },
        { "the host folder", "/x.html", "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        if (!has_user_attributes(dir))
            GTEST_SKIP() << "no user extended attributes in " << dir.path();
        const fs::path data = dir.path() / "data";
        const fs::path outside = dir.path() / "outside";
        fs::create_directories(data);
        fs::create_directories(outside);
        const std::string outsideFile = (outside / "file").string();
        dir.write("outside/file", OUTSIDE_BYTES);
        ASSERT_EQ(write_text_ea(EA_LAST_MODIFIED, outsideFile, STORED_DATE), 0);
        ASSERT_EQ(write_text_ea(EA_EXPIRES, outsideFile, STORED_DATE), 0);
        fs::path link = data / "127.0.0.1";
        if (*c.link) {
            fs::create_directories(link);
            link /= c.link;
        }
        fs::create_symlink(c.toFile ? fs::path(outsideFile) : outside, link);

        test::LoopbackServer server(
            { test::ScriptedReply { "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n"
                                    "Expires: Mon, 07 Nov 1994 10:00:00 GMT\r\n\r\nnew body" } });
        Settings settings;
        settings.dataPath.set(data.string());
        const std::string url = server.url(c.path);
        const test::SingleRunResult got = test::run_once(settings, dir, url);

        EXPECT_EQ(got.state, ENTRY_FAILED) << got.log;
        ASSERT_FALSE(got.itemTexts.empty());
        EXPECT_EQ(got.itemTexts.back(), "file creation error");
        const std::string localPath = data.string() + "/127.0.0.1" + c.path;
        EXPECT_NE(got.log.find("Can't create file '" + localPath + "'!\n"), std::string::npos)
            << got.log;
        // The outside file's Last-Modified was not read for If-Modified-Since.
        ASSERT_TRUE(server.wait_for_requests(1, 5s));
        EXPECT_EQ(server.requests().at(0).find("If-Modified-Since"), std::string::npos)
            << server.requests().at(0);

        // Nothing outside was written: the same file, bytes and attributes.
        EXPECT_EQ(names_in(outside), std::vector<std::string> { "file" });
        EXPECT_EQ(test::read_file(outsideFile), OUTSIDE_BYTES);
        std::string value;
        EXPECT_EQ(read_text_ea(EA_EXPIRES, outsideFile, value), 0);
        EXPECT_EQ(value, STORED_DATE);
        EXPECT_EQ(read_text_ea(EA_CONTENT_TYPE, outsideFile, value), -1);
        // The link is left as it was, and no temporary file beside it.
        EXPECT_TRUE(fs::is_symlink(link));
        if (*c.link) {
            EXPECT_EQ(names_in(link.parent_path()), std::vector<std::string> { c.link });
        }
    }
}

// A 304 makes the run scan its stored page again; a stored name that is a
// link to a page outside is not read, so its links are not queued.
TEST(RunStorage, PagesScannedAfterNotModifiedAreNotReadThroughALink)
{
    test::TempDir dir;
    const fs::path data = dir.path() / "data";
    fs::create_directories(data / "127.0.0.1");
    dir.write("outside.html", "<a href=\"/from-outside.html\">x</a>");
    fs::create_symlink(dir.path() / "outside.html", data / "127.0.0.1" / "page.html");
    test::LoopbackServer server({ test::ScriptedReply { "HTTP/1.0 304 Not Modified\r\n\r\n" } });
    Settings settings;
    settings.dataPath.set(data.string());
    settings.flags = DEFAULT_FLAGS;
    const test::SingleRunResult got = test::run_once(settings, dir, server.url("/page.html"));

    EXPECT_EQ(got.state, ENTRY_DONE) << got.log;
    EXPECT_EQ(got.log.find("from-outside"), std::string::npos) << got.log;
    EXPECT_NE(got.log.find("Can't open '" + (data / "127.0.0.1" / "page.html").string() + "'!"),
        std::string::npos)
        << got.log;
}

// The data folder itself is the user's choice and may be reached through a link.
TEST(RunStorage, DataFolderReachedThroughALinkIsUsed)
{
    test::TempDir dir;
    const fs::path real = dir.path() / "real";
    fs::create_directories(real);
    const fs::path data = dir.path() / "data";
    fs::create_directory_symlink(real, data);
    test::LoopbackServer server(
        { test::ScriptedReply { "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nbody" } });
    Settings settings;
    settings.dataPath.set(data.string());
    const test::SingleRunResult got = test::run_once(settings, dir, server.url("/a/x.html"));
    EXPECT_EQ(got.state, ENTRY_DONE) << got.log;
    EXPECT_EQ(test::read_file(real / "127.0.0.1" / "a" / "x.html"), "body");
}

} // namespace
} // namespace tamrix
