// Whole runs against a data folder where a stored name is a FIFO or a device
// node: the run never opens it, not for the old copy's attributes, not to
// scan it, not to carry its attributes over; it treats it as a link in the
// way, and nothing waits on it.
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "retrieval/run.h"
#include "support/loopback_server.h"
#include "support/single_run.h"
#include "support/special_nodes.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* FIFO_PAGE = "<a href=\"/from-fifo.html\">x</a>";

// One run of startUrl with the default switches (modified items only among
// them), no retries and the debug log.
test::SingleRunResult run_once(
    const test::TempDir& dir, const fs::path& data, const std::string& startUrl)
{
    Settings settings;
    settings.dataPath.set(data.string());
    return test::run_once(settings, dir, startUrl);
}

// <data>/127.0.0.1/page.html as one kind of node that is no regular file,
// watched for opens where it is the test's own.
class SpecialPage {
public:
    enum Kind { FIFO_WITH_WRITER, FIFO, DEV_NULL, DEV_ZERO };

    SpecialPage(Kind kind, const fs::path& data)
        : path((data / "127.0.0.1" / "page.html").string())
    {
        fs::create_directories(data / "127.0.0.1");
        if (kind == DEV_NULL || kind == DEV_ZERO) {
            device = std::make_unique<test::DeviceNode>(
                kind == DEV_NULL ? "/dev/null" : "/dev/zero", path);
            if (!device->ready())
                return;
        } else if (!test::make_fifo(path)) {
            return;
        }
        made = true;
        if (!device || device->own_inode())
            watch.add(path);
        if (kind == FIFO_WITH_WRITER)
            writer = std::make_unique<test::WaitingWriter>(path, FIFO_PAGE);
    }

    // Why the node could not be made; empty when it was.
    std::string failure() const
    {
        if (made)
            return {};
        return device ? device->failure() : "no FIFO";
    }

    // Checks that nothing opened the node and that it is still there as it was.
    void expect_untouched()
    {
        EXPECT_EQ(watch.opened(), std::vector<std::string> {});
        if (writer) {
            EXPECT_TRUE(writer->waiting()) << "the FIFO's writer was woken";
        }
        const fs::file_status status = fs::symlink_status(path);
        EXPECT_TRUE(fs::is_fifo(status) || fs::is_character_file(status)) << "replaced";
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string> { "page.html" }) << "a temporary file was left";
    }

    const std::string path;

private:
    std::unique_ptr<test::DeviceNode> device;
    std::unique_ptr<test::WaitingWriter> writer;
    test::OpenWatch watch;
    bool made = false;
};

struct Case {
    const char* name;
    SpecialPage::Kind kind;
};

const Case KINDS[] = {
    { "FIFO with a waiting writer", SpecialPage::FIFO_WITH_WRITER },
    { "FIFO without a writer", SpecialPage::FIFO },
    { "/dev/null", SpecialPage::DEV_NULL },
    { "/dev/zero", SpecialPage::DEV_ZERO },
};

// A new copy would replace the node: the item fails as it does when a link
// is in the way, and no old attributes are read for If-Modified-Since.
TEST(RunSpecialFiles, StoredNameThatIsNoFileFailsTheItem)
{
    for (const Case& c : KINDS) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path data = dir.path() / "data";
        SpecialPage page(c.kind, data);
        if (!page.failure().empty())
            GTEST_SKIP() << page.failure();
        test::LoopbackServer server({ test::ScriptedReply {
            "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<a href=\"/next.html\">n</a>" } });
        const test::SingleRunResult got = run_once(dir, data, server.url("/page.html"));

        EXPECT_EQ(got.state, ENTRY_FAILED) << got.log;
        ASSERT_FALSE(got.itemTexts.empty());
        EXPECT_EQ(got.itemTexts.back(), "file creation error");
        EXPECT_NE(got.log.find("Can't create file '" + page.path + "'!\n"), std::string::npos)
            << got.log;
        ASSERT_TRUE(server.wait_for_requests(1, 5s));
        EXPECT_EQ(server.requests().at(0).find("If-Modified-Since"), std::string::npos)
            << server.requests().at(0);
        page.expect_untouched();
    }
}

// A 304 makes the run scan its stored page again; a node under the page's
// name is not read (a FIFO's writer would hand over links, /dev/zero would
// never end), just as a link there is not.
TEST(RunSpecialFiles, PagesNotModifiedAreNotScannedFromANode)
{
    for (const Case& c : KINDS) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path data = dir.path() / "data";
        SpecialPage page(c.kind, data);
        if (!page.failure().empty())
            GTEST_SKIP() << page.failure();
        test::LoopbackServer server(
            { test::ScriptedReply { "HTTP/1.0 304 Not Modified\r\n\r\n" } });
        const test::SingleRunResult got = run_once(dir, data, server.url("/page.html"));

        EXPECT_EQ(got.state, ENTRY_DONE) << got.log;
        EXPECT_EQ(got.log.find("from-fifo"), std::string::npos) << got.log;
        EXPECT_NE(got.log.find("Can't open '" + page.path + "'!"), std::string::npos) << got.log;
        page.expect_untouched();
    }
}

} // namespace
} // namespace tamrix
