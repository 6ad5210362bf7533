// Loopback addresses and ports for tests: everything stays on 127.0.0.1.
#pragma once

#include <cstdint>
#include <netinet/in.h>

namespace tamrix::test {

sockaddr_in loopback_address(std::uint16_t port);

// A port on 127.0.0.1 for a program that must be told its port before it
// binds it (nginx, tamrix -nPORT): a server in this process binds port 0
// and reads the port instead. The port is left in TIME_WAIT, which keeps the
// system from handing it out (to a bind to port 0 or as a connect's source
// port) for a minute, while a server that sets SO_REUSEADDR, as those do,
// can bind it at once. Nothing listens there until someone binds it: a
// connect is refused. 0 when no socket could be made.
std::uint16_t free_loopback_port();

} // namespace tamrix::test
