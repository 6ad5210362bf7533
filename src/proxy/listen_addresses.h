// The addresses the proxy listens on, read from the settings' ListenAddress
// text: IPv4 or IPv6 addresses, separated by blanks or commas.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

namespace tamrix {

// Characters that separate the entries of the list; runs of them count as one.
inline constexpr std::string_view LISTEN_ADDRESS_SEPARATORS = " \t,";

struct ListenAddressList {
    // sockaddr_in or sockaddr_in6, each with port, in the order of the text
    // and without repeats; empty when badEntry is set.
    std::vector<sockaddr_storage> addresses;
    // The first entry that is no numeric address, as written.
    std::optional<std::string> badEntry;
};

// Reads text: each entry is a dotted IPv4 address ("0.0.0.0" is every IPv4
// address) or an IPv6 address in its usual text form ("::" is every
// address), without brackets or zone. A text without entries stands for
// DEFAULT_LISTEN_ADDRESS.
ListenAddressList parse_listen_addresses(std::string_view text, std::uint16_t port);

} // namespace tamrix
