#include "proxy/tls_session.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <new>
#include <openssl/err.h>
#include <poll.h>

#include "base/non_copyable.h"
#include "http/tls_io.h"

namespace tamrix {

namespace {

using Clock = std::chrono::steady_clock;

// The socket in non-blocking mode for a handshake, so that its deadline
// holds, and back as it was afterwards.
class NonBlocking : NonMovable {
public:
    explicit NonBlocking(int socket)
        : fd(socket)
        , flags(fcntl(socket, F_GETFL))
    {
        if (flags >= 0)
            fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }

    ~NonBlocking()
    {
        if (flags >= 0)
            fcntl(fd, F_SETFL, flags);
    }

private:
    int fd;
    int flags;
};

// Waits for the socket as the handshake wants it. False when the deadline
// came first.
bool wait_for(int socket, short events, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready { socket, events, 0 };
        const int found
            = poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
        if (found != 0 && !(found < 0 && errno == EINTR))
            return true; // ready, or trouble the next step reports
    }
}

} // namespace

std::string openssl_reason(const char* fallback)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return reason ? reason : fallback;
}

std::unique_ptr<TlsSession> TlsSession::over(SSL_CTX* context, int socket)
{
    SslPtr ssl(SSL_new(context));
    BIO* bio = ssl && socket_io_method() ? BIO_new(socket_io_method()) : nullptr;
    if (!bio)
        return nullptr;
    SSL_set_bio(ssl.get(), bio, bio);
    std::unique_ptr<TlsSession> session;
    try {
        session = std::make_unique<TlsSession>(std::move(ssl));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    session->io.socket = socket;
    BIO_set_data(bio, &session->io);
    return session;
}

TlsSession::TlsSession(SslPtr session)
    : ssl(std::move(session))
{ }

TlsSession::~TlsSession()
{
    if (broken)
        return;
    // One close_notify, not waited for: a peer that has gone must not make
    // the close wait or fail.
    SSL_shutdown(ssl.get());
    ERR_clear_error();
}

ssize_t TlsSession::receive(char* buffer, std::size_t size)
{
    return tls_receive(ssl.get(), io, buffer, size, broken);
}

ssize_t TlsSession::send(const char* data, std::size_t size)
{
    return tls_send(ssl.get(), io, data, size, broken);
}

bool TlsSession::has_buffered_bytes() const
{
    return SSL_pending(ssl.get()) > 0 || SSL_has_pending(ssl.get()) == 1;
}

std::string TlsSession::protocol() const
{
    return SSL_get_version(ssl.get());
}

std::string TlsSession::alpn() const
{
    const unsigned char* chosen = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(ssl.get(), &chosen, &length);
    return chosen ? std::string(reinterpret_cast<const char*>(chosen), length) : std::string();
}

HandshakeEnd run_handshake(TlsSession& session, int socket, int (*step)(SSL*),
    std::chrono::steady_clock::time_point deadline)
{
    SSL* ssl = session.get();
    const NonBlocking during(socket);
    for (;;) {
        ERR_clear_error();
        session.io.lastError = 0;
        const int done = step(ssl);
        if (done == 1)
            return HandshakeEnd::DONE;
        const int kind = SSL_get_error(ssl, done);
        const bool wants = kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE;
        if (wants && session.last_socket_error() == EAGAIN) {
            if (wait_for(socket, kind == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
                continue;
            session.mark_broken();
            return HandshakeEnd::TIMED_OUT;
        }
        session.mark_broken();
        if (wants || kind == SSL_ERROR_SYSCALL)
            return HandshakeEnd::CLOSED;
        return HandshakeEnd::FAILED;
    }
}

} // namespace tamrix
