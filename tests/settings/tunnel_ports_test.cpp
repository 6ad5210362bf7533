// The tunnel port list as the profile holds it: decimal ports separated by
// blanks or commas, junk skipped, and HTTPS alone when nothing usable is left.
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "settings/tunnel_ports.h"

namespace tamrix {
namespace {

TEST(TunnelPorts, Parsing)
{
    struct Case {
        std::string text;
        std::vector<std::uint16_t> expected;
    };

    const Case cases[] = {
        { "443", { 443 } },
        { "443 8443", { 443, 8443 } },
        { "443,8443", { 443, 8443 } },
        { " 8443 ,, 563,\t443 ", { 8443, 563, 443 } },
        { "8443", { 8443 } }, // the list replaces the default
        { "0443", { 443 } },
        { "1 65535", { 1, 65535 } },
        // Junk items are skipped, the rest count.
        { "x 8443", { 8443 } },
        { "443x 8443", { 8443 } },
        { "-443 +443 4.43 8443", { 8443 } },
        { "0 65536 99999999999999999999 8443", { 8443 } },
        { "443;8443 563", { 563 } },
        // Nothing usable: HTTPS alone.
        { "", { 443 } },
        { " , ,", { 443 } },
        { "https 0 70000", { 443 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        EXPECT_EQ(parse_tunnel_ports(c.text), c.expected);
    }
}

TEST(TunnelPorts, Allowed)
{
    EXPECT_TRUE(tunnel_port_allowed(DEFAULT_TUNNEL_PORTS, 443));
    EXPECT_FALSE(tunnel_port_allowed(DEFAULT_TUNNEL_PORTS, 25));
    EXPECT_FALSE(tunnel_port_allowed("8443", 443));
    EXPECT_TRUE(tunnel_port_allowed("25,8443", 25));
    EXPECT_TRUE(tunnel_port_allowed("junk", 443));
    EXPECT_FALSE(tunnel_port_allowed("junk", 0));
}

} // namespace
} // namespace tamrix
