#include "proxy/tls_server.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <new>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <poll.h>

#include "http/socket_bio.h"

namespace tamrix {

namespace {

using Clock = std::chrono::steady_clock;

// The text of the oldest error on OpenSSL's queue for this thread, which is
// emptied; fallback when there is none.
std::string openssl_reason(const char* fallback)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return reason ? reason : fallback;
}

int select_http11(SSL*, const unsigned char** out, unsigned char* outLength,
    const unsigned char* offered, unsigned int offeredLength, void*)
{
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(&chosen, outLength, TLS_SERVER_ALPN_HTTP11,
            sizeof TLS_SERVER_ALPN_HTTP11, offered, offeredLength)
        != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

// The socket in non-blocking mode for the handshake, so that its deadline
// holds, and back as it was afterwards.
class NonBlocking {
public:
    explicit NonBlocking(int socket)
        : fd(socket)
        , flags(fcntl(socket, F_GETFL))
    {
        if (flags >= 0)
            fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }

    NonBlocking(const NonBlocking&) = delete;
    NonBlocking& operator=(const NonBlocking&) = delete;
    NonBlocking(NonBlocking&&) = delete;
    NonBlocking& operator=(NonBlocking&&) = delete;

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

TlsServer::TlsServer()
{
    std::unique_ptr<SSL_CTX, ContextFree> made(SSL_CTX_new(TLS_server_method()));
    if (!made || !socket_io_method()
        || !SSL_CTX_set_min_proto_version(made.get(), TLS1_2_VERSION)) {
        failure = openssl_reason("TLS cannot be set up");
        return;
    }
    // A client that closes without a close_notify has still ended its requests.
    SSL_CTX_set_options(
        made.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_session_cache_mode(made.get(), SSL_SESS_CACHE_SERVER);
    SSL_CTX_set_alpn_select_cb(made.get(), select_http11, nullptr);
    context = std::move(made);
}

TlsServer::~TlsServer() = default;

std::unique_ptr<TlsServerSession> TlsServer::accept(int socket, X509* certificate, EVP_PKEY* key,
    std::chrono::steady_clock::time_point deadline, std::string& error) const
{
    ERR_clear_error();
    if (!context) {
        error = failure;
        return nullptr;
    }
    std::unique_ptr<SSL, TlsServerSession::SslFree> ssl(SSL_new(context.get()));
    BIO* bio = ssl ? BIO_new(socket_io_method()) : nullptr;
    // A session resumes only with the certificate it was made with: a client
    // cannot carry one host's session over to another.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (!bio || SSL_use_certificate(ssl.get(), certificate) != 1
        || SSL_use_PrivateKey(ssl.get(), key) != 1 || SSL_check_private_key(ssl.get()) != 1
        || X509_digest(certificate, EVP_sha256(), digest, &digestLength) != 1
        || SSL_set_session_id_context(
               ssl.get(), digest, std::min<unsigned int>(digestLength, SSL_MAX_SID_CTX_LENGTH))
            != 1) {
        if (bio)
            BIO_free(bio);
        error = "TLS cannot be set up: " + openssl_reason("out of memory");
        return nullptr;
    }
    std::unique_ptr<TlsServerSession> session;
    try {
        session = std::make_unique<TlsServerSession>(std::move(ssl));
    } catch (const std::bad_alloc&) {
        BIO_free(bio);
        error = "TLS cannot be set up: out of memory";
        return nullptr;
    }
    SSL* server = session->ssl.get();
    session->io.socket = socket;
    BIO_set_data(bio, &session->io);
    SSL_set_bio(server, bio, bio);

    const NonBlocking during(socket);
    for (;;) {
        ERR_clear_error();
        session->io.lastError = 0;
        const int done = SSL_accept(server);
        if (done == 1)
            return session;
        const int kind = SSL_get_error(server, done);
        if ((kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE)
            && session->io.lastError == EAGAIN) {
            if (wait_for(socket, kind == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
                continue;
            error = "the client did not finish the TLS handshake in time";
        } else if (kind == SSL_ERROR_SYSCALL || kind == SSL_ERROR_WANT_READ
            || kind == SSL_ERROR_WANT_WRITE) {
            error = "the client closed the connection during the TLS handshake";
        } else {
            error = "TLS handshake failed: " + openssl_reason("unknown reason");
        }
        session->broken = true;
        return nullptr;
    }
}

TlsServerSession::TlsServerSession(std::unique_ptr<SSL, SslFree> session)
    : ssl(std::move(session))
{ }

TlsServerSession::~TlsServerSession()
{
    if (broken)
        return;
    // One close_notify, not waited for: a client that has gone must not make
    // the close wait or fail.
    SSL_shutdown(ssl.get());
    ERR_clear_error();
}

ssize_t TlsServerSession::receive(char* buffer, std::size_t size)
{
    ERR_clear_error();
    io.lastError = 0;
    const int got
        = SSL_read(ssl.get(), buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    if (got > 0)
        return got;
    const int kind = SSL_get_error(ssl.get(), got);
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
        broken = true;
        errno = ECONNRESET;
        return -1;
    }
}

ssize_t TlsServerSession::send(const char* data, std::size_t size)
{
    std::size_t sent = 0;
    while (sent < size) {
        ERR_clear_error();
        io.lastError = 0;
        const int wrote = SSL_write(
            ssl.get(), data + sent, static_cast<int>(std::min<std::size_t>(size - sent, INT_MAX)));
        if (wrote <= 0) {
            const int kind = SSL_get_error(ssl.get(), wrote);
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

bool TlsServerSession::has_buffered_bytes() const
{
    return SSL_pending(ssl.get()) > 0 || SSL_has_pending(ssl.get()) == 1;
}

std::string TlsServerSession::protocol() const
{
    return SSL_get_version(ssl.get());
}

std::string TlsServerSession::alpn() const
{
    const unsigned char* chosen = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(ssl.get(), &chosen, &length);
    return chosen ? std::string(reinterpret_cast<const char*>(chosen), length) : std::string();
}

} // namespace tamrix
