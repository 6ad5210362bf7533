// Loopback addresses and ports for tests: everything stays on 127.0.0.1.
#pragma once

#include <cstdint>
#include <netinet/in.h>

namespace tamrix::test {

sockaddr_in loopback_address(std::uint16_t port);

// A port that was free a moment ago: bound to 127.0.0.1:0 and released at
// once. 0 when no socket could be bound.
std::uint16_t free_loopback_port();

} // namespace tamrix::test
