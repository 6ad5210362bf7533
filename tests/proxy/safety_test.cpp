// Nothing but what a run stored is ever served: not a file outside the data
// folder however the target is written, not one reached through a symbolic
// link, not a hidden name, not a file put into the folder by other means.
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "http/metadata.h"
#include "proxy_fixture.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

constexpr std::string_view SECRET = "SECRET-BYTES-3f9c1e";
constexpr std::string_view DECOY = "decoy inside the data folder";

TEST(ProxyStoredCopySafety, TargetsThatPointOutside)
{
    test::ProxyFixture proxy;
    // <dir>/secret.txt lies beside <dir>/data; <dir>/data/h/../../secret.txt reaches it.
    // Both carry the origin attribute: only the way there keeps them from being served.
    const std::string secret = proxy.dir.write("secret.txt", SECRET);
    test::mark_as_stored(secret, "http://h.invalid/secret.txt");
    test::mark_as_stored(proxy.dir.write("index.html", SECRET), "http://h.invalid/");
    proxy.store("h.invalid/secret.txt", DECOY);
    proxy.start();

    enum Outcome { DECOY_SERVED, NOT_SERVED };

    struct Case {
        std::string target;
        Outcome outcome;
    };

    const std::string escapes = "../../../../../../../../..";
    const Case cases[] = {
        { "http://h.invalid/../../secret.txt", DECOY_SERVED },
        { "http://h.invalid/./../.././secret.txt", DECOY_SERVED },
        { "http://h.invalid/a/b/../../../../secret.txt", DECOY_SERVED },
        { "http://h.invalid/%2e%2e/%2e%2e/secret.txt", DECOY_SERVED },
        { "http://h.invalid/%2E%2e%2f%2e%2E%2fsecret.txt", DECOY_SERVED },
        { "http://h.invalid/..%2f..%2fsecret.txt", DECOY_SERVED },
        { "http://h.invalid/..%2F..%2F..%2F" + escapes + "/secret.txt", DECOY_SERVED },
        { "http://h.invalid/" + escapes + secret, NOT_SERVED },
        { "http://h.invalid/" + secret, NOT_SERVED },
        { "http://h.invalid/%2f" + secret.substr(1), NOT_SERVED },
        { "http://h.invalid/..\\..\\secret.txt", NOT_SERVED },
        { "http://h.invalid/..%5c..%5csecret.txt", NOT_SERVED },
        { "http://../secret.txt", NOT_SERVED },
        { "http://./../secret.txt", NOT_SERVED },
        { "http://.../secret.txt", NOT_SERVED },
        { "http://..", NOT_SERVED },
        { "http://../", NOT_SERVED },
        { "http://..\\..\\secret.txt", NOT_SERVED },
        { "http://%2e%2e/secret.txt", NOT_SERVED },
        { "http:///../secret.txt", NOT_SERVED },
        { "file://" + secret, NOT_SERVED },
        { secret, NOT_SERVED },
        { "/etc/passwd", NOT_SERVED },
        // Dot segments are resolved before the length is looked at.
        { "http://h.invalid/" + std::string(300, 'a') + "/../../../secret.txt", DECOY_SERVED },
        { "http://h.invalid/../../" + std::string(300, 'a') + "/secret.txt", NOT_SERVED },
    };
    for (const Case& c : cases) {
        for (const char* method : { "GET ", "HEAD " }) {
            const std::string line = method + c.target + " HTTP/1.0";
            SCOPED_TRACE(line);
            const std::string reply = proxy.ask(line + "\r\n\r\n");
            EXPECT_EQ(reply.find(SECRET), std::string::npos) << reply;
            if (c.outcome == NOT_SERVED) {
                EXPECT_TRUE(reply.starts_with("HTTP/1.0 504 Unable to process URL\r\n")) << reply;
            } else {
                EXPECT_TRUE(reply.starts_with("HTTP/1.0 200 Local file served\r\n")) << reply;
                if (method == std::string_view("GET ")) {
                    EXPECT_TRUE(reply.ends_with(DECOY)) << reply;
                }
            }
        }
    }
}

const std::string SERVED = "HTTP/1.0 200 Local file served\r\n";
const std::string NOT_SERVED = "HTTP/1.0 504 Unable to process URL\r\n";

// GET and HEAD of url: served from the file holding body, or forwarded (the
// hosts do not resolve, so forwarding ends with the 504 page).
void expect_served(
    const test::ProxyFixture& proxy, const std::string& url, std::string_view body, bool served)
{
    for (const char* method : { "GET ", "HEAD " }) {
        const std::string line = method + url + " HTTP/1.0";
        SCOPED_TRACE(line);
        const std::string reply = proxy.ask(line + "\r\n\r\n");
        EXPECT_TRUE(reply.starts_with(served ? SERVED : NOT_SERVED)) << reply;
        if (!served && !body.empty()) {
            EXPECT_EQ(reply.find(body), std::string::npos) << reply;
        } else if (served && method == std::string_view("GET ")) {
            EXPECT_TRUE(reply.ends_with(body)) << reply;
        }
    }
}

bool has_user_attributes(const std::string& file)
{
    return write_text_ea(EA_DATE, file, "Tue, 15 Nov 1994 08:12:31 GMT") == 0;
}

TEST(ProxyStoredCopySafety, OnlyFilesThatARunStoredAreServed)
{
    test::ProxyFixture proxy;
    if (!has_user_attributes(proxy.put("probe", "")))
        GTEST_SKIP() << "no user extended attributes on this file system";
    proxy.store("h.invalid/run.html", "stored by a run");
    const std::string subject = proxy.put("h.invalid/subject.html", "origin as .SUBJECT");
    ASSERT_EQ(write_text_ea(EA_SUBJECT, subject, "http://h.invalid/subject.html"), 0);
    proxy.put("h.invalid/foreign.html", "copied in by hand");
    const std::string typed = proxy.put("h.invalid/typed.html", "headers but no origin");
    ASSERT_EQ(write_text_ea(EA_CONTENT_TYPE, typed, "text/html"), 0);
    const std::string emptyOrigin = proxy.put("h.invalid/empty-origin", "empty origin");
    test::mark_as_stored(emptyOrigin, "");
    std::filesystem::create_directories(proxy.data_path() + "/h.invalid/folder");
    test::mark_as_stored(proxy.data_path() + "/h.invalid/folder", "http://h.invalid/folder");
    proxy.start();

    struct Case {
        const char* url;
        const char* body;
        bool served;
    };

    const Case cases[] = {
        { "http://h.invalid/run.html", "stored by a run", true },
        { "http://h.invalid/subject.html", "origin as .SUBJECT", true },
        { "http://h.invalid/foreign.html", "copied in by hand", false },
        { "http://h.invalid/typed.html", "headers but no origin", false },
        { "http://h.invalid/empty-origin", "empty origin", false },
        { "http://h.invalid/folder", "", false },
    };
    for (const Case& c : cases)
        expect_served(proxy, c.url, c.body, c.served);
}

// Hidden names are the user's own files (".ssh", ".config") or a run's
// unfinished temporary files: none of them is a stored copy, even with an
// origin attribute.
TEST(ProxyStoredCopySafety, HiddenNamesAreNeverServed)
{
    struct Case {
        const char* file; // below the data folder, or the current folder without one
        const char* url;
        bool served;
    };

    const Case cases[] = {
        { ".ssh/id_rsa", "http://.ssh/id_rsa", false },
        { ".config/tamrix/credentials", "http://.config/tamrix/credentials", false },
        { ".h.invalid/index.html", "http://.h.invalid/", false },
        { "h.invalid/.tamrix-4711", "http://h.invalid/.tamrix-4711", false },
        { "h.invalid/.tamrix-4712", "http://h.invalid/%2etamrix-4712", false },
        { "h.invalid/.hidden/page.html", "http://h.invalid/.hidden/page.html", false },
        { "h.invalid/.hidden/other.html", "http://h.invalid/x/../.hidden/other.html", false },
        { "h.invalid/.htaccess", "http://h.invalid/.htaccess", false },
        { "h.invalid/visible.html", "http://h.invalid/visible.html", true },
        { "h.invalid/a.b/..c", "http://h.invalid/a.b/..c", false },
        { "h.invalid/a.b/c.", "http://h.invalid/a.b/c.", true },
    };
    for (const bool withDataFolder : { true, false }) {
        SCOPED_TRACE(
            withDataFolder ? "with a data folder" : "names relative to the current folder");
        test::ProxyFixture proxy;
        const std::filesystem::path root
            = withDataFolder ? std::filesystem::path(proxy.data_path()) : proxy.dir.path();
        if (!has_user_attributes(proxy.put("probe", "")))
            GTEST_SKIP() << "no user extended attributes on this file system";
        for (const Case& c : cases) {
            const std::filesystem::path file = root / c.file;
            std::filesystem::create_directories(file.parent_path());
            const std::string path = proxy.dir.write(
                std::filesystem::relative(file, proxy.dir.path()).string(), c.file);
            test::mark_as_stored(path, c.url);
        }
        std::optional<test::CurrentDirGuard> home;
        if (!withDataFolder) {
            home.emplace(root);
            proxy.settings.dataPath.reset();
        }
        proxy.start();
        for (const Case& c : cases)
            expect_served(proxy, c.url, c.file, c.served);
        proxy.stop();
    }
}

TEST(ProxyStoredCopySafety, SymbolicLinksAreNotFollowed)
{
    namespace fs = std::filesystem;
    test::ProxyFixture proxy;
    const fs::path data = proxy.data_path();
    fs::create_directories(proxy.dir.path() / "outside");
    const std::string passwd = proxy.dir.write("outside/passwd", SECRET);
    test::mark_as_stored(passwd, "http://h.invalid/passwd");
    proxy.store("h.invalid/real.html", "inside");
    fs::create_directory_symlink(proxy.dir.path() / "outside", data / "h.invalid/link");
    fs::create_symlink(passwd, data / "h.invalid/passwd");
    fs::create_symlink("real.html", data / "h.invalid/alias.html");
    fs::create_directory_symlink("h.invalid", data / "alias.invalid");
    fs::create_directory_symlink(proxy.dir.path() / "outside", data / "out.invalid");
    fs::create_directory_symlink(proxy.dir.path() / "outside", data / "h.invalid/dir");
    fs::create_symlink(passwd, proxy.dir.path() / "outside/index.html");
    proxy.start();

    struct Case {
        const char* url;
        std::string_view body;
        bool served;
    };

    const Case cases[] = {
        { "http://h.invalid/real.html", "inside", true },
        { "http://h.invalid/link/passwd", SECRET, false },
        { "http://h.invalid/passwd", SECRET, false },
        { "http://h.invalid/alias.html", "inside", false },
        { "http://alias.invalid/real.html", "inside", false },
        { "http://out.invalid/passwd", SECRET, false },
        { "http://h.invalid/dir/", SECRET, false },
    };
    for (const Case& c : cases)
        expect_served(proxy, c.url, c.body, c.served);
}

// The data folder itself is the user's choice: reached through a link, it
// still serves what lies below it.
TEST(ProxyStoredCopySafety, DataFolderBehindALinkIsUsed)
{
    test::ProxyFixture proxy;
    proxy.store("h.invalid/page.html", "through the data link");
    const std::string link = proxy.dir.file("data-link");
    std::filesystem::create_directory_symlink(proxy.data_path(), link);
    proxy.settings.dataPath.set(link);
    proxy.start();
    expect_served(proxy, "http://h.invalid/page.html", "through the data link", true);
}

} // namespace
} // namespace tamrix
