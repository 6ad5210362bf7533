// Fetches from a real web server: the reply's headers, the stored body and
// its attributes, and a conditional request answered with 304.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "fetch_fixture.h"
#include "http/http_date.h"
#include "http/metadata.h"
#include "support/nginx_server.h"

namespace tamrix {
namespace {

TEST(NginxFetch, StoresPageWithItsHeadersThenGets304)
{
    test::TempDir site;
    site.write("page.html", "<html><body>real page</body></html>\n");
    // A known modification time, so Last-Modified is known too.
    const std::string page = site.file("page.html");
    const timespec times[2] = { { 784111777, 0 }, { 784111777, 0 } }; // 1994-11-06 08:49:37 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, page.c_str(), times, 0), 0);

    test::NginxServer nginx(site.path());
    ASSERT_TRUE(nginx.running()) << nginx.error() << nginx.error_log();
    test::FetchFixture fixture;
    const std::string url = nginx.url("/page.html");

    const auto first = fixture.fetch(url);
    ASSERT_EQ(first.result, 0) << first.log;
    EXPECT_EQ(first.info.statusCode, 200);
    EXPECT_EQ(first.info.contentType, "text/html");
    EXPECT_EQ(first.info.lastModified, "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(first.info.lastModifiedDate, 0x1D66);
    EXPECT_EQ(first.info.lastModifiedTime, 0x4632);
    EXPECT_FALSE(first.info.date.empty());
    EXPECT_EQ(first.stored, "<html><body>real page</body></html>\n");

    // The reader stored the reply's attributes and stamp with the body.
    std::string value;
    if (read_text_ea(EA_LAST_MODIFIED, first.info.localPath, value) != 0)
        GTEST_SKIP() << "no user extended attributes on this file system";
    EXPECT_EQ(value, "Sun, 06 Nov 1994 08:49:37 GMT");
    ASSERT_EQ(read_text_ea(EA_CONTENT_TYPE, first.info.localPath, value), 0);
    EXPECT_EQ(value, "text/html");
    ASSERT_EQ(read_text_ea(EA_SUBJECT, first.info.localPath, value), 0);
    EXPECT_EQ(value, url);

    struct stat info { };

    ASSERT_EQ(stat(first.info.localPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 784111776) << "two-second resolution";

    // The stored Last-Modified goes out as If-Modified-Since: nginx answers 304.
    ResponseInfo stored;
    stored.localPath = first.info.localPath;
    stored.treeStart = first.info.treeStart;
    load_stored_metadata(stored);
    const auto second = fixture.fetch(url, stored.lastModified);
    EXPECT_EQ(second.result, 0) << second.log;
    EXPECT_EQ(second.info.statusCode, 304);
    EXPECT_EQ(second.state, ENTRY_PENDING);
    EXPECT_EQ(second.stored, first.stored);

    const auto missing = fixture.fetch(nginx.url("/missing.html"));
    EXPECT_EQ(missing.result, 0);
    EXPECT_EQ(missing.info.statusCode, 404);
    EXPECT_EQ(missing.state, ENTRY_FAILED);
    EXPECT_EQ(missing.itemTexts.back(), "404 Not Found");
    EXPECT_FALSE(missing.stored);
}

} // namespace
} // namespace tamrix
