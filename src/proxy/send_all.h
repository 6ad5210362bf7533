// Sending to a proxy peer: everything, or until the peer stops taking it. A
// peer that has gone raises no SIGPIPE.
#pragma once

#include <cstddef>
#include <string_view>

namespace tamrix {

class Transport;

// True when every byte went out. more: more data follows at once, so the
// bytes may wait to share a packet with it.
bool send_all(int socket, const char* data, std::size_t size, bool more = false);
bool send_all(int socket, std::string_view text, bool more = false);

// The same through a transport (a TLS session the proxy ends itself).
bool send_all(Transport& to, std::string_view text);

} // namespace tamrix
