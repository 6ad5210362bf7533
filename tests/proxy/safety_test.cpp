// Nothing outside the data folder is ever served, however the target is
// written: every way out either lands inside the folder or is forwarded.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "proxy_fixture.h"

namespace tamrix {
namespace {

constexpr std::string_view SECRET = "SECRET-BYTES-3f9c1e";
constexpr std::string_view DECOY = "decoy inside the data folder";

TEST(ProxyStoredCopySafety, TargetsThatPointOutside)
{
    test::ProxyFixture proxy;
    // <dir>/secret.txt lies beside <dir>/data; <dir>/data/h/../../secret.txt reaches it.
    const std::string secret = proxy.dir.write("secret.txt", SECRET);
    proxy.dir.write("index.html", SECRET);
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

} // namespace
} // namespace tamrix
