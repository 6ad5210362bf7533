// A real browser shows a stored site through the proxy, with the origin
// server gone: stored with its page parts, the page looks exactly like the
// original; stored without them, clearly not.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <unistd.h>

#include "chromium_screenshot.h"
#include "headless_chromium.h"
#include "proxy_fixture.h"
#include "settings/settings.h"
#include "site_mirror.h"
#include "support/parts_site.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;

// The site's start page links one page further.
constexpr std::uint32_t RUN_DEPTH = 2;
constexpr std::uint32_t RUN_FLAGS = DEFAULT_FLAGS | OPT_MAX_DEPTH;

// Without its parts nearly every pixel of the page changes (its background
// colour is gone); 5% is still 25 times what two pictures of the same page
// may differ in.
constexpr double CLEARLY_DIFFERENT_FRACTION = 0.05;

class StoredCopyInChromium : public ::testing::Test {
protected:
    // Picture A: the page straight from nginx.
    void SetUp() override
    {
        if (access(test::CHROMIUM_PROGRAM, X_OK) != 0)
            GTEST_SKIP() << test::CHROMIUM_PROGRAM << " is not installed";
        if (!site.missing.empty())
            GTEST_SKIP() << site.missing;
        ASSERT_TRUE(site.nginx->running()) << site.nginx->error() << site.nginx->error_log();
        pageUrl = site.url("/index.html");
        original = pictures.path() / "original.png";
        const test::Screenshot shot = screenshot(original, std::nullopt);
        const test::BrowserRun& run = shot.run;
        if (!run.started || run.timedOut || run.exitCode != 0)
            GTEST_SKIP() << "chromium cannot run here (exit " << run.exitCode
                         << (run.timedOut ? ", timed out" : "") << "): "
                         << run.errors.substr(
                                run.errors.size() > 2000 ? run.errors.size() - 2000 : 0);
        ASSERT_TRUE(shot.taken) << "no picture of the original page: " << run.errors;
    }

    test::Screenshot screenshot(
        const std::filesystem::path& picture, std::optional<std::uint16_t> proxyPort)
    {
        return test::take_screenshot(pageUrl, picture, proxyPort,
            pictures.path() / ("home-" + picture.stem().string()), test::BROWSER_LIMIT);
    }

    // A run from the start page, as the profile's defaults set it up, into
    // the data folder data.
    void store_site(const std::string& data, std::uint32_t flags)
    {
        test::mirror_site(
            pageUrl, data, pictures.file("run.log"), flags, RUN_DEPTH, test::MIRROR_RUN_LIMIT);
    }

    // The origin server goes away, so that only the stored copy can answer;
    // then picture file is taken through the proxy over its data folder.
    test::Screenshot screenshot_from_store(
        test::ProxyFixture& proxy, const std::filesystem::path& picture)
    {
        site.nginx.reset();
        proxy.start();
        return screenshot(picture, proxy.port());
    }

    test::PartsSite site;
    test::TempDir pictures;
    std::string pageUrl;
    std::filesystem::path original;
};

TEST_F(StoredCopyInChromium, LooksLikeTheOriginalWithItsParts)
{
    test::ProxyFixture proxy;
    ASSERT_NO_FATAL_FAILURE(store_site(proxy.data_path(), RUN_FLAGS | OPT_PAGE_PARTS));
    const std::set<std::string> stored = test::files_below(proxy.data_path() + "/127.0.0.1");
    for (const std::string& part : test::PartsSite::part_paths())
        EXPECT_TRUE(stored.count(part)) << part << " is not stored";

    const std::filesystem::path copy = pictures.path() / "stored.png";
    const test::Screenshot shot = screenshot_from_store(proxy, copy);
    ASSERT_TRUE(shot.taken) << "no picture through the proxy (exit " << shot.run.exitCode
                            << "): " << shot.run.errors;
    const test::PictureDifference difference = test::compare_pictures(original, copy, std::nullopt);
    EXPECT_TRUE(difference.same())
        << "the stored copy does not look like the original: " << test::describe(difference)
        << "; pictures kept in " << test::keep_pictures("with-parts", original, copy);
}

TEST_F(StoredCopyInChromium, LooksDifferentWithoutItsParts)
{
    // A second load of the original is the same picture: what the tolerance
    // lets pass is noise, not a page.
    const std::filesystem::path again = pictures.path() / "original-again.png";
    ASSERT_TRUE(screenshot(again, std::nullopt).taken);
    const test::PictureDifference noise = test::compare_pictures(original, again, std::nullopt);
    EXPECT_TRUE(noise.same()) << "two loads of the original differ: " << test::describe(noise)
                              << "; pictures kept in "
                              << test::keep_pictures("original-twice", original, again);

    test::ProxyFixture proxy;
    ASSERT_NO_FATAL_FAILURE(store_site(proxy.data_path(), RUN_FLAGS));
    const std::vector<std::string> pages = test::PartsSite::page_paths();
    EXPECT_EQ(test::files_below(proxy.data_path() + "/127.0.0.1"),
        std::set<std::string>(pages.begin(), pages.end()));

    const std::filesystem::path copy = pictures.path() / "stored.png";
    const test::Screenshot shot = screenshot_from_store(proxy, copy);
    ASSERT_TRUE(shot.taken) << "no picture through the proxy (exit " << shot.run.exitCode
                            << "): " << shot.run.errors;
    const test::PictureDifference difference = test::compare_pictures(original, copy, std::nullopt);
    ASSERT_TRUE(difference.problem.empty()) << difference.problem;
    EXPECT_GE(static_cast<double>(difference.differing),
        CLEARLY_DIFFERENT_FRACTION * static_cast<double>(difference.pixels))
        << "the page without its parts looks like the original: " << test::describe(difference)
        << "; pictures kept in " << test::keep_pictures("without-parts", original, copy);
}

} // namespace
} // namespace tamrix
