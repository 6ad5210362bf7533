// The ports a proxy client may open tunnels to: the profile's text of decimal
// port numbers, separated by blanks or commas ("443, 8443").
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tamrix {

// The list while the profile names none: HTTPS only.
inline constexpr const char* DEFAULT_TUNNEL_PORTS = "443";
inline constexpr std::uint16_t DEFAULT_TUNNEL_PORT = 443;

// The ports of text in their order, duplicates kept. An item that is not all
// decimal digits, or whose value is 0 or above 65535, is skipped; a text
// without any usable item (empty, all junk) gives the default list.
std::vector<std::uint16_t> parse_tunnel_ports(std::string_view text);

// Whether port is in the list that text gives.
bool tunnel_port_allowed(std::string_view text, std::uint16_t port);

} // namespace tamrix
