// Sending to a proxy peer: everything, or until the peer stops taking it. A
// peer that has gone raises no SIGPIPE.
#pragma once

#include <string_view>

#include "base/send_all.h"

namespace tamrix {

class Transport;

// The same as send_all on a socket, through a transport (a TLS session the
// proxy ends itself).
bool send_all(Transport& to, std::string_view text);

} // namespace tamrix
