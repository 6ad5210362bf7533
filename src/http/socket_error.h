// Texts for socket errors, looked up by their BSD error number, as the
// event log shows them.
#pragma once

namespace tamrix {

// The socket interface numbers its errors 10000 plus the BSD number.
inline constexpr int SOCKET_ERROR_BASE = 10000;

// The BSD error number of a Linux errno value, or -1 when it has none.
int bsd_error_number(int linuxErrno);

// The text of a socket error number (SOCKET_ERROR_BASE + BSD number): an
// entry of the table for 10001-10100 (some entries are empty), "Unknown
// socket error" for every other number. Static text.
const char* socket_error_text_for(int socketError);

// The text for a Linux errno value, as the event log shows it. Static text.
const char* socket_error_text(int linuxErrno);

} // namespace tamrix
