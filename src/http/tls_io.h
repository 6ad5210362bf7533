// Reading and writing an established TLS session over a SocketIo, with the
// results recv and send would give: the one place that turns OpenSSL's
// errors into errno, for the run's sessions and the proxy's alike.
#pragma once

#include <cstddef>
#include <openssl/ssl.h>
#include <sys/types.h>

#include "http/socket_bio.h"

namespace tamrix {

// As recv: bytes received (> 0), 0 at the peer's close_notify, -1 with errno
// set (the socket's own error when it had one, else ECONNRESET). A record
// that does not decrypt sets broken: the stream is as good as cut.
ssize_t tls_receive(SSL* ssl, SocketIo& io, char* buffer, std::size_t size, bool& broken);

// Sends all of data: size, or -1 with errno set (the socket's error, else
// EPIPE). A TLS failure other than the socket's sets broken.
ssize_t tls_send(SSL* ssl, SocketIo& io, const char* data, std::size_t size, bool& broken);

} // namespace tamrix
