// FIFOs and device nodes under stored names: the proxy answers as for a URL
// it has no copy of, without opening them, and nothing waits on one.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "proxy_fixture.h"
#include "support/loopback_server.h"
#include "support/special_nodes.h"

namespace tamrix {
namespace {

TEST(ProxySpecialFiles, FifosAndDevicesAreAnsweredAsNotStored)
{
    const std::string originReply = "HTTP/1.0 404 Not Found\r\n\r\nnot here";
    test::ProxyFixture proxy;
    // Stored under 127.0.0.1 whatever the port; the index page is /dev/zero,
    // which a read would never finish.
    const std::string host = proxy.data_path() + "/127.0.0.1/";
    proxy.store("127.0.0.1/present", "present");
    ASSERT_TRUE(test::make_fifo(host + "fifo"));
    ASSERT_TRUE(test::make_fifo(host + "quiet"));
    const test::DeviceNode null("/dev/null", host + "null");
    const test::DeviceNode zero("/dev/zero", host + "index.html");
    if (!null.ready() || !zero.ready())
        GTEST_SKIP() << "no device node in the tree: " << null.failure() << zero.failure();
    test::OpenWatch watch;
    watch.add(host + "fifo");
    watch.add(host + "quiet");
    if (null.own_inode() && zero.own_inode()) {
        watch.add(host + "null");
        watch.add(host + "index.html");
    }
    const test::WaitingWriter writer(host + "fifo", "from the FIFO");
    proxy.start();

    const char* const paths[] = { "/fifo", "/quiet", "/null", "/", "/index.html", "/fifo/below" };
    for (const char* path : paths) {
        for (const char* method : { "GET ", "HEAD " }) {
            test::LoopbackServer origin({ test::ScriptedReply { originReply } });
            const std::string line = method + origin.url(path) + " HTTP/1.0";
            SCOPED_TRACE(line);
            EXPECT_EQ(proxy.ask(line + "\r\n\r\n"), originReply);
            ASSERT_EQ(origin.requests().size(), 1U);
            EXPECT_TRUE(
                origin.requests()[0].starts_with(method + std::string(path) + " HTTP/1.0\r\n"))
                << origin.requests()[0];
        }
    }
    EXPECT_EQ(watch.opened(), std::vector<std::string> {});
    EXPECT_TRUE(writer.waiting()) << "the FIFO's writer was woken";

    // The same proxy still serves what a run stored.
    test::LoopbackServer unused({});
    const std::string reply = proxy.ask("GET " + unused.url("/present") + " HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.0 200 Local file served\r\n")) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\npresent")) << reply;
    EXPECT_EQ(unused.connections(), 0U);
}

} // namespace
} // namespace tamrix
