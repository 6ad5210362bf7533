// Sending a whole buffer over a socket: send(2) may take less than it is
// given (a signal during a wait for room, a send timeout), and a peer that
// has gone raises no SIGPIPE.
#pragma once

#include <cstddef>
#include <string_view>

namespace tamrix {

// True when every byte went out; false on the first failure other than
// EINTR, with errno set (EAGAIN when the socket's send timeout ran out).
// more: more data follows at once, so the bytes may wait to share a packet
// with it.
bool send_all(int socket, const char* data, std::size_t size, bool more = false);
bool send_all(int socket, std::string_view text, bool more = false);

} // namespace tamrix
