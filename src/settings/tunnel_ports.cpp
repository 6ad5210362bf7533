#include "settings/tunnel_ports.h"

#include <algorithm>

namespace tamrix {

namespace {

constexpr std::string_view SEPARATORS = " \t,";
constexpr std::uint32_t HIGHEST_PORT = 65535;

// The port an item names, or 0 for junk. Leading zeros are allowed; the
// value is checked digit by digit so that no long item can overflow.
std::uint16_t item_port(std::string_view item)
{
    std::uint32_t value = 0;
    for (const char digit : item) {
        if (digit < '0' || digit > '9')
            return 0;
        value = value * 10 + static_cast<std::uint32_t>(digit - '0');
        if (value > HIGHEST_PORT)
            return 0;
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace

std::vector<std::uint16_t> parse_tunnel_ports(std::string_view text)
{
    std::vector<std::uint16_t> ports;
    while (!text.empty()) {
        const std::size_t start = text.find_first_not_of(SEPARATORS);
        if (start == std::string_view::npos)
            break;
        text.remove_prefix(start);
        const std::size_t end = std::min(text.find_first_of(SEPARATORS), text.size());
        if (const std::uint16_t port = item_port(text.substr(0, end)); port != 0)
            ports.push_back(port);
        text.remove_prefix(end);
    }
    if (ports.empty())
        ports.push_back(DEFAULT_TUNNEL_PORT);
    return ports;
}

bool tunnel_port_allowed(std::string_view text, std::uint16_t port)
{
    const std::vector<std::uint16_t> ports = parse_tunnel_ports(text);
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

} // namespace tamrix
