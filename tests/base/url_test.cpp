#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>

#include "base/url.h"

namespace tamrix {
namespace {

using namespace std::string_literals;
using Text = std::optional<std::string>;

Text text_of(const char* part)
{
    return part ? Text(part) : std::nullopt;
}

TEST(ParseUrl, Splitting)
{
    struct Case {
        std::string url;
        Text schema;
        Text host;
        int port;
        Text path;
        Text fragment;
    };

    const Case cases[] = {
        { "http://host:8080/a/b.html?x=1#top", "http", "host", 8080, "a/b.html?x=1", "top" },
        { "http://host", "http", "host", 80, {}, {} },
        { "http://host/", "http", "host", 80, {}, {} },
        { "http://host/#top", "http", "host", 80, "", "top" },
        { "http://host/a#", "http", "host", 80, "a", "" },
        { "http://host/a#b#c", "http", "host", 80, "a", "b#c" },
        { "http://host:65616/x", "http", "host", 80, "x", {} },
        { "http://host:65535/x", "http", "host", 65535, "x", {} },
        { "http://host:/x", "http", "host", 0, "x", {} },
        { "http://host:81", "http", "host", 81, {}, {} },
        { "http://host: +81/x", "http", "host", 81, "x", {} },
        { "http://host:-1/x", "http", "host", 65535, "x", {} },
        { "http://host:99999999999/x", "http", "host", 65535, "x", {} },
        { "http://host:8o8/x", "http", "host", 8, "x", {} },
        { "http://host:80:90/x", "http", "host", 80, "x", {} },
        { "http://host#top", "http", "host#top", 80, {}, {} },
        { "http://host?q=1", "http", "host?q=1", 80, {}, {} },
        { "   http://host/x", "http", "host", 80, "x", {} },
        { "host/x", "host/x", {}, 80, {}, {} },
        { "http:/x", "http", {}, 80, {}, {} },
        { "http:", "http", {}, 80, {}, {} },
        { "http://", "http", {}, 80, {}, {} },
        { "http:///x", "http", "", 80, "x", {} },
        { "http://:8080/x", "http", "", 8080, "x", {} },
        { "HTTP://Host/Path", "HTTP", "Host", 80, "Path", {} },
        { "ftp://files.invalid/pub/", "ftp", "files.invalid", 80, "pub/", {} },
        { "mailto:someone@host.invalid", "mailto", {}, 80, {}, {} },
        { "", "", {}, 80, {}, {} },
        { "   ", "", {}, 80, {}, {} },
        { "http://host/a b%20c", "http", "host", 80, "a b%20c", {} },
        { "http://host/x\0/y"s, "http", "host", 80, "x", {} },
        // An https URL's port is 443 unless it names one.
        { "https://host/a", "https", "host", 443, "a", {} },
        { "HTTPS://host", "HTTPS", "host", 443, {}, {} },
        { "https://host:8443/a", "https", "host", 8443, "a", {} },
        { "https://host:80/a", "https", "host", 80, "a", {} },
        { "https:/x", "https", {}, 80, {}, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const UrlParts parts = parse_url(c.url);
        EXPECT_EQ(text_of(parts.schema), c.schema);
        EXPECT_EQ(text_of(parts.host), c.host);
        EXPECT_EQ(parts.port, c.port);
        EXPECT_EQ(text_of(parts.path), c.path);
        EXPECT_EQ(text_of(parts.fragment), c.fragment);
    }
}

TEST(ParseUrl, PartsLiveInTheBufferAndMoveWithIt)
{
    const std::string url = "http://host.invalid/a/b.html#frag";
    UrlParts parts = parse_url(url);
    ASSERT_NE(parts.buffer, nullptr);
    const char* begin = parts.buffer.get();
    const char* end = begin + url.size() + 1;
    for (const char* part : { parts.schema, parts.host, parts.path, parts.fragment }) {
        ASSERT_NE(part, nullptr);
        EXPECT_GE(part, begin);
        EXPECT_LT(part, end);
    }

    // The texts stay where they are; the record moved from is left empty.
    const char* host = parts.host;
    UrlParts moved = std::move(parts);
    EXPECT_EQ(moved.buffer.get(), begin);
    EXPECT_EQ(moved.host, host);
    EXPECT_STREQ(moved.path, "a/b.html");
    EXPECT_EQ(moved.port, 80);
    EXPECT_EQ(parts.schema, nullptr);
    EXPECT_EQ(parts.host, nullptr);
    EXPECT_EQ(parts.path, nullptr);
    EXPECT_EQ(parts.fragment, nullptr);
    EXPECT_EQ(parts.port, 0);
    EXPECT_EQ(parts.buffer, nullptr);

    // Filling a filled record replaces everything of the previous URL.
    parts = parse_url("http://one.invalid/x#f");
    parts = parse_url("http://two.invalid");
    EXPECT_STREQ(parts.host, "two.invalid");
    EXPECT_EQ(parts.path, nullptr);
    EXPECT_EQ(parts.fragment, nullptr);
    moved = std::move(parts);
    EXPECT_STREQ(moved.host, "two.invalid");
    EXPECT_EQ(moved.path, nullptr);
    EXPECT_EQ(parts.host, nullptr);
}

TEST(SameServer, Cases)
{
    struct Case {
        const char* a;
        const char* b;
        int same;
    };

    const Case cases[] = {
        { "http://Host/a", "http://host:81/b", 1 },
        { "http://host/a", "ftp://HOST/b", 1 },
        { "http://host/a", "http://host2/a", 0 },
        { "http://host/a", "host", 0 },
        { "host", "host", 0 },
        { "http://", "http://", 0 },
        { "http:///a", "http:///b", 1 },
        { "  http://host/a", "http://host", 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(same_server(c.a, c.b), c.same);
        EXPECT_EQ(same_server(c.b, c.a), c.same);
    }
}

TEST(LiesBelow, Cases)
{
    struct Case {
        const char* base;
        const char* url;
        int below;
    };

    const Case cases[] = {
        { "http://host/a/b.html", "http://host/a/c.html", 1 },
        { "http://host/a/b.html", "http://HOST/a/d/e.html", 1 },
        { "http://host/a/b.html", "http://host/A/", 1 },
        { "http://host/a/b.html", "http://host/a/", 1 },
        { "http://host/a/b.html", "http://host/a", 0 },
        { "http://host/a/b.html", "http://host/b.html", 0 },
        { "http://host/a/b.html", "http://host/ab/c.html", 0 },
        { "http://host/a/b.html", "http://other/a/c.html", 0 },
        { "http://host/a/", "http://host/a/x/y", 1 },
        { "http://host", "http://anything.invalid/x", 1 },
        { "http://host", "ftp://x", 0 },
        { "host", "host/x", 0 },
        // http and https of one host on their default ports are one tree.
        { "http://host/a/b.html", "https://host/a/c.html", 1 },
        { "https://host/a/b.html", "HTTP://HOST/a/d/e.html", 1 },
        { "https://host/a/b.html", "https://host/a/c.html", 1 },
        { "http://host/a/b.html", "https://host/b.html", 0 },
        { "http://host/a/b.html", "https://other/a/c.html", 0 },
        { "http://host:8080/a/b.html", "https://host/a/c.html", 0 },
        { "http://host/a/b.html", "https://host:443/a/c.html", 0 },
        { "http://host/a/b.html", "ftp://host/a/c.html", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " | " + c.url);
        EXPECT_EQ(lies_below(c.base, c.url), c.below);
    }
}

// A literal's host runs to its ']', brackets kept, so that the ':' inside are
// no port's; a broken one leaves the URL without a host.
TEST(ParseUrl, Ipv6Literals)
{
    struct Case {
        std::string url;
        Text host;
        int port;
        Text path;
        Text fragment;
    };

    const Case cases[] = {
        { "http://[::1]:8080/a", "[::1]", 8080, "a", {} },
        { "http://[::1]/a/b?x=[1]:2#f", "[::1]", 80, "a/b?x=[1]:2", "f" },
        { "http://[::1]", "[::1]", 80, {}, {} },
        { "http://[::1]:81", "[::1]", 81, {}, {} },
        { "https://[2001:db8::1]/", "[2001:db8::1]", 443, {}, {} },
        { "https://[2001:db8::1]:8443/x", "[2001:db8::1]", 8443, "x", {} },
        { "http://[::ffff:127.0.0.1]/", "[::ffff:127.0.0.1]", 80, {}, {} },
        { "HTTP://[0:0::A]/P", "[0:0::A]", 80, "P", {} },
        // A query or fragment right behind the ']' makes no path, as behind a port.
        { "http://[::1]?q=1", "[::1]", 80, {}, {} },
        { "http://[::1]#top", "[::1]", 80, {}, {} },
        // The text in the brackets is not judged here.
        { "http://[zz::1]/", "[zz::1]", 80, {}, {} },
        { "http://[fe80::1%25eth0]/x", "[fe80::1%25eth0]", 80, "x", {} },
        { "http://[]/x", "[]", 80, "x", {} },
        // Unusable: no ']' before the path, or anything else behind it.
        { "http://[::1/", {}, 80, {}, {} },
        { "http://[::1", {}, 80, {}, {} },
        { "http://[::1?]/", {}, 80, {}, {} },
        { "http://[::1]x/", {}, 80, {}, {} },
        { "http://[::1]]/", {}, 80, {}, {} },
        { "http://[::1][::2]/", {}, 80, {}, {} },
        { "https://[::1]@host/", {}, 80, {}, {} },
        // A '[' elsewhere is part of a name as ever.
        { "http://a[b]/x", "a[b]", 80, "x", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const UrlParts parts = parse_url(c.url);
        EXPECT_EQ(text_of(parts.host), c.host);
        EXPECT_EQ(parts.port, c.port);
        EXPECT_EQ(text_of(parts.path), c.path);
        EXPECT_EQ(text_of(parts.fragment), c.fragment);
        EXPECT_NE(parts.schema, nullptr);
    }
}

TEST(SameServer, Ipv6Literals)
{
    struct Case {
        const char* a;
        const char* b;
        int same;
    };

    const Case cases[] = {
        { "http://[::1]:8080/a", "http://[0:0::1]/b", 1 },
        { "http://[::A]/", "https://[::a]:8443/", 1 },
        { "http://[2001:db8::1]/", "http://[2001:DB8:0:0:0:0:0:1]/x", 1 },
        { "http://[::1]/", "http://[::2]/", 0 },
        { "http://[::1]/", "http://127.0.0.1/", 0 },
        { "http://[::ffff:127.0.0.1]/", "http://127.0.0.1/", 0 },
        { "http://[::1]/", "http://localhost/", 0 },
        { "http://[::1/", "http://[::1/", 0 },
        { "http://[::1]x/", "http://[::1]/", 0 },
        // Brackets around no address compare as written.
        { "http://[zz::1]/", "http://[ZZ::1]/", 1 },
        { "http://[zz::1]/", "http://[zz::2]/", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(same_server(c.a, c.b), c.same);
        EXPECT_EQ(same_server(c.b, c.a), c.same);
    }
}

TEST(LiesBelow, Ipv6Literals)
{
    struct Case {
        const char* base;
        const char* url;
        int below;
    };

    const Case cases[] = {
        { "http://[::1]:8080/d/p.html", "http://[::1]:8080/d/q.html", 1 },
        { "http://[::1]:8080/d/p.html", "http://[0:0::1]:8080/d/e/f.html", 1 },
        { "http://[0:0::A]/d/", "HTTP://[::a]/D/x", 1 },
        { "http://[::1]:8080/d/p.html", "http://[::1]:8080/r", 0 },
        { "http://[::1]:8080/d/p.html", "http://[::1]:8081/d/q.html", 0 },
        { "http://[::1]/d/p.html", "http://[::2]/d/q.html", 0 },
        { "http://[::1]/d/p.html", "http://127.0.0.1/d/q.html", 0 },
        // http and https of one address on their default ports are one tree.
        { "http://[::1]/d/p.html", "https://[0::1]/d/q.html", 1 },
        { "http://[::1]:80/d/p.html", "https://[::1]/d/q.html", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " | " + c.url);
        EXPECT_EQ(lies_below(c.base, c.url), c.below);
    }
}

TEST(HasListedExtension, Cases)
{
    struct Case {
        const char* url;
        std::optional<std::string> list;
        int listed;
    };

    const Case cases[] = {
        { "http://host/x.GIF", "jpg, gif;png", 1 },
        { "http://host/x.gif", "jpg,,  ;;png", 0 },
        { "http://host/x.gif", std::nullopt, 0 },
        { "http://host/x.gif", "", 0 },
        { "http://host/x.gif", " ,; ", 0 },
        { "http://host/", "html", 1 },
        { "http://host/dir/page", "html", 1 },
        { "http://host", "html", 1 },
        { "http://host", "host", 0 },
        { "http://www.host.invalid", "invalid", 1 },
        { "host", "html", 1 },
        { "http://host/dir.d/page", "html", 1 },
        { "http://host/dir.d/page", "d/page", 0 },
        { "http://host/x.cgi?a=b.c", "c", 1 },
        { "http://host/x.cgi?a=b", "cgi", 0 },
        { "http://host/x.html#top", "html#top", 1 },
        { "http://host/x.", "", 0 },
        { "http://host/x.tar.gz", "gz tar", 1 },
        { "http://host/x.htm", "html", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " in " + c.list.value_or("(absent)"));
        std::optional<std::string_view> list;
        if (c.list)
            list = *c.list;
        EXPECT_EQ(has_listed_extension(c.url, list), c.listed);
    }
}

} // namespace
} // namespace tamrix
