#include <gtest/gtest.h>
#include <string>

#include "retrieval/link.h"
#include "settings/limits.h"

namespace tamrix {
namespace {

TEST(IsRelativeLink, Cases)
{
    struct Case {
        const char* link;
        int relative;
    };

    const Case cases[] = {
        { "page.html", 1 },
        { "dir/page.html", 1 },
        { "/dir/page.html", 1 },
        { "../x.html", 1 },
        { "#top", 1 },
        { "?q=1", 1 },
        { "", 1 },
        { "http://host/x", 0 },
        { "HTTP://host/x", 0 },
        { "//host/x", 0 },
        { "mailto:name@host.invalid", 0 },
        { "ftp://host/x", 0 },
        { "javascript:void(0)", 0 },
        { "http:page.html", 1 },
        { "http:", 1 },
        { "http:/x", 1 },
        { "a.b:c", 1 },
        { "a/b:c", 1 },
        { "ab:c/d", 0 },
        { "news:comp.lang", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(is_relative_link(c.link), c.relative);
    }
}

TEST(ResolveLink, Cases)
{
    struct Case {
        const char* base;
        const char* link;
        const char* resolved;
    };

    const Case cases[] = {
        { "http://host/a/b.html", "c.html", "http://host/a/c.html" },
        { "http://host/a/b.html", "../c.html", "http://host/c.html" },
        { "http://host/a/b.html", "../../../c.html", "http://host/c.html" },
        { "http://host/a/b.html", "./d/e.html", "http://host/a/d/e.html" },
        { "http://host/a/b.html", "/x/y.html", "http://host/x/y.html" },
        { "http://host/a/b.html", "http:c.html", "http://host/a/c.html" },
        { "http://host/a/b.html", "HTTP:/x.html", "http://host/x.html" },
        { "http://host/a/b.html", ".name", "http://host/a/name" },
        { "http://host/a/b.html", "..name", "http://host/name" },
        { "http://host/a/b.html", "x/../y.html", "http://host/a/x/../y.html" },
        { "http://host/a/b.html", "", "http://host/a/" },
        { "http://host/a/b.html", "#top", "http://host/a/#top" },
        { "http://host/a/b.html", "?q=1", "http://host/a/?q=1" },
        { "http://host/a/b/", "c", "http://host/a/b/c" },
        { "http://host/a/b/", "..", "http://host/a/" },
        { "http://host:8080", "/x", "http://host:8080/x" },
        { "http://host:8080", "x", "http://host:8080/x" },
        { "http://host:8080", "../x", "http://host:8080/x" },
        { "http://host:8080/dir/p?a=/b", "/x", "http://host:8080/x" },
        { "http://host", "", "http://host/" },
        // The base's scheme is kept, whatever it is.
        { "https://host/a/b.html", "/x/y.html", "https://host/x/y.html" },
        { "https://host/a/b.html", "../c.html", "https://host/c.html" },
        { "https://host/a/b.html", "c.html", "https://host/a/c.html" },
        { "HTTPS://host:8443/a/", "/x", "HTTPS://host:8443/x" },
        { "https://host", "/x", "https://host/x" },
        { "https://host/a/b.html", "http:c.html", "https://host/a/c.html" },
    };
    std::string out;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.link);
        EXPECT_EQ(resolve_link(c.base, c.link, out), 0);
        EXPECT_EQ(out, c.resolved);
    }
}

// The ':' of a literal's authority are no scheme's or port's: the authority
// "[::1]:8080" stays whole whatever the link takes away.
TEST(ResolveLink, PageOnAnIpv6Literal)
{
    struct Case {
        const char* base;
        const char* link;
        const char* resolved;
    };

    const Case cases[] = {
        { "http://[::1]:8080/d/p.html", "q.html", "http://[::1]:8080/d/q.html" },
        { "http://[::1]:8080/d/p.html", "/r", "http://[::1]:8080/r" },
        { "http://[::1]:8080/d/p.html", "../../x", "http://[::1]:8080/x" },
        { "http://[::1]:8080/d/p.html", "?q=1", "http://[::1]:8080/d/?q=1" },
        { "http://[::1]:8080/d/p.html", "http:q.html", "http://[::1]:8080/d/q.html" },
        { "http://[::1]:8080", "x", "http://[::1]:8080/x" },
        { "http://[::1]:8080", "../x", "http://[::1]:8080/x" },
        { "https://[2001:db8::1]/a/b.html", "/x", "https://[2001:db8::1]/x" },
        { "http://[::1]/d/", "..", "http://[::1]/" },
    };
    std::string out;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.link);
        ASSERT_EQ(is_relative_link(c.link), 1);
        EXPECT_EQ(resolve_link(c.base, c.link, out), 0);
        EXPECT_EQ(out, c.resolved);
    }
    // A network-path reference or an absolute URL to a literal is taken whole.
    for (const char* link : { "//[::2]/s", "http://[::2]/s", "https://[::1]:8443/" }) {
        SCOPED_TRACE(link);
        EXPECT_EQ(is_relative_link(link), 0);
    }
}

TEST(ResolveLink, OverlongResultIsDroppedNotCut)
{
    const std::string base = "http://host.invalid/dir/page.html";
    const std::string folder = "http://host.invalid/dir/";
    const std::string fits(MAX_URL_LENGTH - folder.size(), 'x');
    std::string out = "previous";

    EXPECT_EQ(resolve_link(base, fits, out), 0);
    EXPECT_EQ(out.size(), MAX_URL_LENGTH);
    EXPECT_EQ(out, folder + fits);

    EXPECT_EQ(resolve_link(base, fits + "y", out), -1);
    EXPECT_TRUE(out.empty());

    const std::string absolute = "/" + std::string(MAX_URL_LENGTH, 'z');
    EXPECT_EQ(resolve_link(base, absolute, out), -1);
    EXPECT_TRUE(out.empty());
}

} // namespace
} // namespace tamrix
