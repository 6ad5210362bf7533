#include "http/tls_io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <openssl/err.h>

namespace tamrix {

ssize_t tls_receive(SSL* ssl, SocketIo& io, char* buffer, std::size_t size, bool& broken)
{
    ERR_clear_error();
    io.lastError = 0;
    const int got = SSL_read(ssl, buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    if (got > 0)
        return got;
    const int kind = SSL_get_error(ssl, got);
    ERR_clear_error();
    switch (kind) {
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
    case SSL_ERROR_SYSCALL:
        errno = io.lastError != 0 ? io.lastError : ECONNRESET;
        return -1;
    default:
        // A record that does not decrypt: the stream is as good as cut.
        broken = true;
        errno = ECONNRESET;
        return -1;
    }
}

ssize_t tls_send(SSL* ssl, SocketIo& io, const char* data, std::size_t size, bool& broken)
{
    std::size_t sent = 0;
    while (sent < size) {
        ERR_clear_error();
        io.lastError = 0;
        const int wrote = SSL_write(
            ssl, data + sent, static_cast<int>(std::min<std::size_t>(size - sent, INT_MAX)));
        if (wrote <= 0) {
            const int kind = SSL_get_error(ssl, wrote);
            ERR_clear_error();
            if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE
                && kind != SSL_ERROR_SYSCALL)
                broken = true;
            errno = io.lastError != 0 ? io.lastError : EPIPE;
            return -1;
        }
        sent += static_cast<std::size_t>(wrote);
    }
    return static_cast<ssize_t>(size);
}

} // namespace tamrix
