// The export in a real browser: a site copied by the program from nginx and
// exported, then its pages opened from disk by a headless Chromium that has
// no network at all, must look exactly as the same pages did online.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <regex>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/unique_fd.h"
#include "proxy/chromium_screenshot.h"
#include "proxy/headless_chromium.h"
#include "support/child_process.h"
#include "support/loopback_port.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The fixture's pages name the server by this mark where they link to it
// with absolute URLs; it becomes nginx's origin once the port is known.
constexpr const char* ORIGIN_MARK = "@ORIGIN@";

// A type set at server level replaces nginx's whole table; a browser takes
// a style sheet or an SVG image only with its own type.
constexpr const char* NGINX_TYPES = "types {\n"
                                    "    text/html html;\n"
                                    "    text/css css;\n"
                                    "    image/svg+xml svg;\n"
                                    "    image/png png;\n"
                                    "}\n";

// The files of the exported host that the export rewrites.
const char* const REWRITTEN[] = { "index.html", "pages/second.html", "css/site.css" };

void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Every reference of a page (src and href) or a style sheet (url()).
std::vector<std::string> references(const std::string& text)
{
    static const std::regex pattern(
        R"re((?:src|href)\s*=\s*"([^"]*)"|url\(\s*['"]?([^'")]*))re", std::regex::icase);
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
    return found;
}

// The file a relative reference of the file at from leads to.
fs::path resolve(const fs::path& from, const std::string& reference)
{
    return (from.parent_path() / reference.substr(0, reference.find_first_of("?#")))
        .lexically_normal();
}

// True when a connection to 127.0.0.1:port can be made from the calling
// thread's network namespace.
bool reaches(std::uint16_t port)
{
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return false;
    const sockaddr_in address = test::loopback_address(port);
    return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address)
        == 0;
}

struct OfflineShot {
    std::string problem; // why no browser was started without network
    test::Screenshot shot;
};

// take_screenshot on a thread of its own that first leaves for a network
// namespace of its own, where not even loopback is up: the browser it
// starts inherits it, so nothing the page names online can be fetched.
// serverPort is checked to be out of reach from there.
OfflineShot offline_screenshot(
    const std::string& url, const fs::path& picture, const fs::path& home, std::uint16_t serverPort)
{
    OfflineShot result;
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            result.problem = "unshare(CLONE_NEWNET): "
                + std::error_code(errno, std::system_category()).message();
            return;
        }
        if (reaches(serverPort)) {
            result.problem = "the server is still reachable without network";
            return;
        }
        result.shot = test::take_screenshot(url, picture, std::nullopt, home, test::BROWSER_LIMIT);
    }).join();
    return result;
}

class ExportInChromium : public ::testing::Test {
protected:
    // The fixture site served by nginx, copied by the program from its root
    // with page parts, and exported.
    void SetUp() override
    {
        if (access(test::CHROMIUM_PROGRAM, X_OK) != 0)
            GTEST_SKIP() << test::CHROMIUM_PROGRAM << " is not installed";
        std::error_code error;
        fs::copy(
            TAMRIX_FIXTURES_DIR "/export_site", site.path(), fs::copy_options::recursive, error);
        ASSERT_FALSE(error) << "cannot copy the export site: " << error.message();
        nginx = std::make_unique<test::NginxServer>(site.path(), NGINX_TYPES);
        ASSERT_TRUE(nginx->running()) << nginx->error() << nginx->error_log();
        const std::string origin = nginx->url("");
        for (const char* page : { "index.html", "pages/second.html" }) {
            std::string text = test::read_file(site.path() / page);
            replace_all(text, ORIGIN_MARK, origin);
            site.write(page, text);
        }

        const auto copy = run_program({ "-r", "-t" + data().string(), nginx->url("/") });
        ASSERT_EQ(copy->wait(60s), 0) << copy->errors();
        const auto exporting = run_program({ "-t" + data().string(), "--export", dest().string() });
        ASSERT_EQ(exporting->wait(60s), 0) << exporting->errors();
    }

    // The program as a batch: no display, its home and settings in home.
    std::unique_ptr<test::ChildProcess> run_program(const std::vector<std::string>& arguments)
    {
        const std::string base = home.path().string();
        fs::create_directories(home.path() / "run");
        fs::permissions(home.path() / "run", fs::perms::owner_all);
        return std::make_unique<test::ChildProcess>(TAMRIX_PROGRAM, arguments,
            std::vector<std::string> { "PATH=/usr/bin:/bin", "HOME=" + base,
                "XDG_CONFIG_HOME=" + base + "/config", "XDG_RUNTIME_DIR=" + base + "/run" },
            home.path());
    }

    fs::path data() const { return home.path() / "data"; }

    fs::path dest() const { return home.path() / "export"; }

    fs::path exported(const std::string& name) const { return dest() / "127.0.0.1" / name; }

    // A picture of url online, from nginx; fails the test without one.
    fs::path online_picture(const std::string& url, const std::string& name)
    {
        fs::path picture = pictures.path() / (name + ".png");
        const test::Screenshot shot = test::take_screenshot(
            url, picture, std::nullopt, pictures.path() / ("home-" + name), test::BROWSER_LIMIT);
        EXPECT_TRUE(shot.taken) << "no picture of " << url << " (exit " << shot.run.exitCode
                                << (shot.run.timedOut ? ", timed out" : "")
                                << "): " << shot.run.errors;
        return picture;
    }

    // A picture of the file opened without network; fails the test without one.
    fs::path offline_picture(const fs::path& file, const std::string& name)
    {
        fs::path picture = pictures.path() / (name + ".png");
        const OfflineShot offline = offline_screenshot(
            "file://" + file.string(), picture, pictures.path() / ("home-" + name), nginx->port());
        EXPECT_TRUE(offline.problem.empty()) << offline.problem;
        EXPECT_TRUE(offline.shot.taken)
            << "no picture of " << file << " (exit " << offline.shot.run.exitCode
            << (offline.shot.run.timedOut ? ", timed out" : "") << "): " << offline.shot.run.errors;
        return picture;
    }

    test::TempDir site;
    test::TempDir home;
    test::TempDir pictures;
    std::unique_ptr<test::NginxServer> nginx;
};

TEST_F(ExportInChromium, PagesFromDiskLookAsTheyDidOnline)
{
    // The second page is the one the exported start page links to.
    const std::string start = test::read_file(exported("index.html"));
    std::smatch link;
    ASSERT_TRUE(std::regex_search(start, link, std::regex(R"re(<a href="([^"]+)")re"))) << start;

    const struct {
        const char* name;
        std::string online;
        fs::path file;
    } pages[] = {
        { "start", nginx->url("/"), exported("index.html") },
        { "second", nginx->url("/pages/second.html"),
            resolve(exported("index.html"), link[1].str()) },
    };

    for (const auto& page : pages) {
        SCOPED_TRACE(page.name);
        ASSERT_TRUE(fs::is_regular_file(page.file)) << page.file;
        const fs::path online = online_picture(page.online, std::string(page.name) + "-online");
        const fs::path offline = offline_picture(page.file, std::string(page.name) + "-export");
        if (HasFailure())
            return;
        // The same browser draws the same page: no pixel may differ at all.
        const test::PictureDifference difference
            = test::compare_pictures(online, offline, std::nullopt);
        EXPECT_TRUE(difference.problem.empty() && difference.largestChannelStep == 0)
            << "the exported page does not look like the online one: " << test::describe(difference)
            << "; pictures kept in "
            << test::keep_pictures(std::string("export-") + page.name, online, offline);
    }
}

// Without the rewriting the same pages are broken from disk: the stored
// copy, opened as it is, misses its style sheet and images. This keeps the
// comparison above honest: the offline browser cannot reach the server.
TEST_F(ExportInChromium, StoredCopyFromDiskLooksDifferent)
{
    const fs::path online = online_picture(nginx->url("/"), "start-online");
    const fs::path stored = offline_picture(data() / "127.0.0.1" / "index.html", "start-stored");
    if (HasFailure())
        return;
    const test::PictureDifference difference = test::compare_pictures(online, stored, std::nullopt);
    ASSERT_TRUE(difference.problem.empty()) << difference.problem;
    // The page background alone is most of the picture.
    EXPECT_GT(difference.differing, difference.pixels / 2) << test::describe(
        difference) << "; pictures kept in " << test::keep_pictures("stored-copy", online, stored);
}

TEST_F(ExportInChromium, ReferencesAreRelativeAndLeadToExportedFiles)
{
    const fs::path root = dest();
    const fs::path host = root / "127.0.0.1";
    std::vector<fs::path> files { root / "index.html" };
    for (const char* name : REWRITTEN)
        files.push_back(host / name);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const std::string text = test::read_file(file);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.find("http://127.0.0.1"), std::string::npos) << text;
        const std::vector<std::string> found = references(text);
        EXPECT_FALSE(found.empty()) << text;
        for (const std::string& reference : found) {
            SCOPED_TRACE(reference);
            ASSERT_FALSE(reference.empty());
            EXPECT_NE(reference.front(), '/');
            EXPECT_EQ(reference.find(':'), std::string::npos);
            const fs::path target = resolve(file, reference);
            EXPECT_TRUE(fs::is_regular_file(target)) << target;
            const auto [end, unused]
                = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
            EXPECT_EQ(end, root.end()) << target << " lies outside the export";
        }
    }
    // Everything else is copied byte for byte.
    for (const char* name : { "img/mark.svg", "img/tile.svg", "pages/photo.png" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(test::read_file(host / name), test::read_file(site.path() / name));
    }
}

} // namespace
} // namespace tamrix
