#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "base/storage_path.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::string_literals;

std::string map(std::optional<std::string_view> dataPath, const std::string& url, int& result)
{
    const UrlParts parts = parse_url(url);
    std::string out = "stale";
    result = local_file_name(dataPath, parts, out);
    return out;
}

TEST(LocalFileName, Mapping)
{
    struct Case {
        const char* url;
        const char* name;
    };

    const Case cases[] = {
        { "http://host:8080/a/b.html#top", "/data/host/a/b.html" },
        { "http://host", "/data/host/index.html" },
        { "http://host/", "/data/host/index.html" },
        { "http://host/a/", "/data/host/a/index.html" },
        { "http://host/cgi/find?q=a:b", "/data/host/cgi/find.q=a.b" },
        { "http://host/a%20b/c%2Fd.html", "/data/host/a b/c/d.html" },
        { "http://host/100%.html", "/data/host/100%.html" },
        { "http://host/%zz%4", "/data/host/%zz%4" },
        { "http://host/a/../../b.html", "/data/host/b.html" },
        { "http://host/a/b/..", "/data/host/a/index.html" },
        { "http://host/a/./b/.", "/data/host/a/b/index.html" },
        { "http://host/a//b", "/data/host/a//b" },
        { "http://host/\"*:<>?|", "/data/host/......." },
        { "http://host/a\\b", "/data/host/a\\b" },
        { "http://host/a%5Cb", "/data/host/a\\b" },
        { "http://host/x%3Ay", "/data/host/x.y" },
        { "http://Host/CaSe.HTML", "/data/Host/CaSe.HTML" },
        { "ftp://host:21/a.html#x", "/data/host/a.html" },
        { "http://host/#top", "/data/host/index.html" },
        { "http://host/...", "/data/host/..." },
        { "http://host/a%00b", "/data/host/a" },
        // Dots elsewhere in the host are the host's own.
        { "http://host./x", "/data/host./x" },
        { "http://a..b/x", "/data/a..b/x" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        int result = -2;
        EXPECT_EQ(map("/data", c.url, result), c.name);
        EXPECT_EQ(result, 0);
    }
}

TEST(LocalFileName, WithoutADataFolder)
{
    int result = -2;
    EXPECT_EQ(map(std::nullopt, "http://host/x.gif", result), "host/x.gif");
    EXPECT_EQ(result, 0);
    // An empty data folder counts as none rather than the file system's root.
    EXPECT_EQ(map("", "http://host/x.gif", result), "host/x.gif");
    EXPECT_EQ(result, 0);
}

TEST(LocalFileName, UrlsThatDifferInPortSchemaOrFragmentShareAFile)
{
    int result = 0;
    const std::string name = map("/d", "http://host/p.html", result);
    for (const char* url :
        { "http://host:81/p.html", "HTTPS://host/p.html#x", "x://host/p.html" }) {
        SCOPED_TRACE(url);
        EXPECT_EQ(map("/d", url, result), name);
    }
    // The host is kept as written: its letter case is the file system's matter.
    EXPECT_EQ(map("/d", "http://HOST/p.html", result), "/d/HOST/p.html");
}

TEST(LocalFileName, RefusedHosts)
{
    const char* urls[] = {
        "http://../x",
        "http://./x",
        "http://.../x",
        // A host folder never starts with a dot: it would be hidden.
        "http://.host/x",
        "http://..host/x",
        "http://.a.b:81/x",
        "http://:8080/x",
        "http:///x",
        "http://",
        "host/x",
        "http://a\\b/x",
        "http://\\/x",
    };
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        int result = 0;
        EXPECT_EQ(map("/data", url, result), "");
        EXPECT_EQ(result, -1);
    }
}

// Every spelling of one address is one folder: the canonical form in brackets,
// ':' made '.' as in paths. A bracketed host that is no address has none.
TEST(LocalFileName, Ipv6LiteralFolders)
{
    struct Case {
        const char* url;
        const char* name; // null: refused
    };

    const Case cases[] = {
        { "http://[::1]:8080/a", "/data/[..1]/a" },
        { "http://[0:0::1]/a", "/data/[..1]/a" },
        { "https://[0000:0000:0000:0000:0000:0000:0000:0001]/", "/data/[..1]/index.html" },
        { "http://[2001:db8::1]/d/", "/data/[2001.db8..1]/d/index.html" },
        { "http://[2001:DB8:0:0:0:0:0:1]/x:y", "/data/[2001.db8..1]/x.y" },
        { "http://[::A]/p", "/data/[..a]/p" },
        { "http://[::ffff:127.0.0.1]/", "/data/[..ffff.127.0.0.1]/index.html" },
        { "http://[::1]/../../x", "/data/[..1]/x" },
        { "http://[::1]?q", "/data/[..1]/index.html" },
        { "http://[::1/", nullptr },
        { "http://[::1]x/", nullptr },
        { "http://[zz::1]/", nullptr },
        { "http://[fe80::1%25eth0]/", nullptr },
        { "http://[fe80::1%eth0]/", nullptr },
        { "http://[127.0.0.1]/", nullptr },
        { "http://[]/", nullptr },
        { "http://[..1]/", nullptr },
        { "http://[::1]", "/data/[..1]/index.html" },
        // Names keep their folders as written, a '[' inside included.
        { "http://a[b]/x", "/data/a[b]/x" },
        { "http://127.0.0.1/x", "/data/127.0.0.1/x" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        int result = -2;
        const std::string name = map("/data", c.url, result);
        EXPECT_EQ(name, c.name ? c.name : "");
        EXPECT_EQ(result, c.name ? 0 : -1);
    }
}

// Whatever the URL, a name that is given lies inside "<data>/<host>/": no
// segment of the part below the host folder is "." or "..", and it holds no NUL.
void expect_inside_host_folder(const std::string& name, const std::string& hostFolder)
{
    ASSERT_EQ(name.compare(0, hostFolder.size(), hostFolder), 0) << name;
    const std::string below = name.substr(hostFolder.size());
    EXPECT_EQ(below.find('\0'), std::string::npos);
    std::size_t from = 0;
    while (from <= below.size()) {
        std::size_t end = below.find('/', from);
        if (end == std::string::npos)
            end = below.size();
        const std::string segment = below.substr(from, end - from);
        EXPECT_NE(segment, ".") << name;
        EXPECT_NE(segment, "..") << name;
        from = end + 1;
    }
    const auto normal = std::filesystem::path(name).lexically_normal().string();
    EXPECT_EQ(normal.compare(0, hostFolder.size(), hostFolder), 0) << normal;
}

TEST(LocalFileName, AttacksStayInsideTheHostFolder)
{
    const char* attacks[] = {
        "http://host/../../etc/passwd",
        "http://host/a/../../../../etc/passwd",
        "http://host/%2e%2e/%2e%2e/etc/passwd",
        "http://host/%2E%2e%2F%2e%2E%2Fetc%2Fpasswd",
        "http://host/.%2e/.%2E/x",
        "http://host/%252e%252e/x",
        "http://host/..%2F..%2Fx",
        "http://host/..%5C..%5Cx",
        "http://host/..\\..\\x",
        "http://host/%2Fetc%2Fpasswd",
        "http://host//etc/passwd",
        "http://host/%00/../../x",
        "http://host/..%00/x",
        "http://host/:./x",
        "http://host/.:/../x",
        "http://host/?./?\x3F/x", // "?./??/x", written so that it is no trigraph
        "http://host/a/..",
        "http://host/..",
        "http://host/.",
        "http://host/%2e",
        "http://host/a/%2e%2e/%2e%2e/%2e%2e",
        "http://host/a/b/../../../c/../../d",
        "http://host/ /../x",
    };
    for (const char* url : attacks) {
        SCOPED_TRACE(url);
        int result = -2;
        const std::string name = map("/data", url, result);
        ASSERT_EQ(result, 0);
        expect_inside_host_folder(name, "/data/host/");
    }
}

TEST(PercentDecode, Cases)
{
    struct Case {
        std::string text;
        std::string decoded;
    };

    const Case cases[] = {
        { "", "" },
        { "plain", "plain" },
        { "a%20b", "a b" },
        { "%41%62%7e", "Ab~" },
        { "%4a%4A", "JJ" },
        { "100%", "100%" },
        { "100%.html", "100%.html" },
        { "%zz", "%zz" },
        { "%4", "%4" },
        { "%%41", "%A" },
        { "%2541", "%41" },
        { "a%00b", "a" },
        { "%ff%80", "\xff\x80" },
        { "%g1%1g", "%g1%1g" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        percent_decode(text);
        EXPECT_EQ(text, c.decoded);
    }
}

bool is_folder(const std::filesystem::path& path)
{
    struct stat info { };

    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(EnsureFolders, CreatesMissingFoldersButNotTheFile)
{
    test::TempDir dir;
    const auto data = dir.path() / "data";
    const std::string file = (data / "host" / "a" / "b" / "c.html").string();
    ensure_folders(file);
    EXPECT_TRUE(is_folder(data));
    EXPECT_TRUE(is_folder(data / "host"));
    EXPECT_TRUE(is_folder(data / "host" / "a"));
    EXPECT_TRUE(is_folder(data / "host" / "a" / "b"));
    EXPECT_FALSE(std::filesystem::exists(file));

    // Existing levels are left alone; an empty segment is the same folder.
    ensure_folders((data / "host" / "a" / "x.html").string());
    ensure_folders(data.string() + "/host//deep/x.html");
    EXPECT_TRUE(is_folder(data / "host" / "deep"));
}

TEST(EnsureFolders, StopsAtAnythingThatExists)
{
    test::TempDir dir;
    const std::string blocker = dir.write("blocker", "a file, not a folder");
    ensure_folders(blocker + "/sub/x.html");
    EXPECT_FALSE(std::filesystem::exists(blocker + "/sub"));
    EXPECT_TRUE(std::filesystem::is_regular_file(blocker));

    // A name without a separator has no folder to create.
    test::CurrentDirGuard inDir(dir.path());
    ensure_folders("plain.html");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "plain.html"));
}

} // namespace
} // namespace tamrix
