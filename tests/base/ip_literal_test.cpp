#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "base/ip_literal.h"

namespace tamrix {
namespace {

using namespace std::string_literals;
using Text = std::optional<std::string>;

TEST(CanonicalIpv6Literal, Cases)
{
    struct Case {
        std::string text;
        Text canonical;
    };

    const Case cases[] = {
        { "::1", "::1" },
        { "[::1]", "::1" },
        { "[0:0::1]", "::1" },
        { "0000:0000:0000:0000:0000:0000:0000:0001", "::1" },
        { "[::A]", "::a" },
        { "[2001:DB8:0:0:0:0:0:1]", "2001:db8::1" },
        // The longest run of zero groups is compressed, the first of equal ones,
        // and a single zero group never.
        { "2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1" },
        { "2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1" },
        { "2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1" },
        { "::", "::" },
        { "[::ffff:127.0.0.1]", "::ffff:127.0.0.1" },
        { "[::FFFF:7f00:1]", "::ffff:127.0.0.1" },
        // Refused: no address, broken brackets, other hosts, zone ids.
        { "", {} },
        { "[]", {} },
        { "[::1", {} },
        { "::1]", {} },
        { "[[::1]]", {} },
        { "[::1] ", {} },
        { " ::1", {} },
        { "[zz::1]", {} },
        { "1:2:3:4:5:6:7:8:9", {} },
        { "127.0.0.1", {} },
        { "[127.0.0.1]", {} },
        { "host.invalid", {} },
        { "[v1.future]", {} },
        { "fe80::1%eth0", {} },
        { "[fe80::1%25eth0]", {} },
        { "::1\0junk"s, {} },
        { "0000:0000:0000:0000:0000:0000:0000:0000:0001", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(canonical_ipv6_literal(c.text), c.canonical);
        const std::optional<Ipv6Text> held = canonical_ipv6_text(c.text);
        ASSERT_EQ(held.has_value(), c.canonical.has_value());
        if (held) {
            EXPECT_EQ(held->view(), *c.canonical);
            EXPECT_EQ(held->bytes[held->size], '\0');
        }
    }
}

TEST(BracketedIpv6, OnlyAnAddressInBrackets)
{
    EXPECT_EQ(bracketed_ipv6("[0:0::1]")->view(), "::1");
    for (const char* host : { "::1", "[::1", "[zz::1]", "[127.0.0.1]", "127.0.0.1", "host" }) {
        SCOPED_TRACE(host);
        EXPECT_FALSE(bracketed_ipv6(host).has_value());
    }
}

TEST(SameHost, Cases)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };

    const Case cases[] = {
        { "[::1]", "[0:0::1]", true },
        { "[::A]", "[::a]", true },
        { "[2001:db8::1]", "[2001:DB8:0:0:0:0:0:1]", true },
        { "[::1]", "[::2]", false },
        { "[::1]", "127.0.0.1", false },
        { "[::ffff:127.0.0.1]", "127.0.0.1", false },
        // A bare address is no literal host: texts compare.
        { "[::1]", "::1", false },
        // Brackets around no address: texts compare, as for names.
        { "[zz]", "[ZZ]", true },
        { "[zz]", "[zz:]", false },
        { "Host.Invalid", "host.invalid", true },
        { "host.invalid", "host2.invalid", false },
        { "", "", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(same_host(c.a, c.b), c.same);
        EXPECT_EQ(same_host(c.b, c.a), c.same);
    }
}

} // namespace
} // namespace tamrix
