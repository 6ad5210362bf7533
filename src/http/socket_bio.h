// A BIO over a plain socket for OpenSSL sessions, client and server alike.
#pragma once

#include <openssl/bio.h>

namespace tamrix {

// The socket as OpenSSL sees it. OpenSSL's own socket BIO writes with
// write(), which raises SIGPIPE on a connection the server has closed; this
// one sends with MSG_NOSIGNAL and keeps the errno of the failed call, which
// later OpenSSL calls may overwrite.
struct SocketIo {
    int socket = -1;
    int lastError = 0;
};

// The BIO method that reads and writes a SocketIo (BIO_set_data); null when
// OpenSSL could not make it. Made once, for the process's life.
const BIO_METHOD* socket_io_method();

} // namespace tamrix
