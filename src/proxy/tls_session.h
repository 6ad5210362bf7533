// One TLS session over a socket the proxy holds, either side: towards a
// browser whose TLS the proxy ends itself, or towards an origin server it
// forwards to. Requests and answers read and written through it are plain
// HTTP to the rest of the proxy.
#pragma once

#include <chrono>
#include <memory>
#include <openssl/ssl.h>
#include <string>

#include "base/transport.h"
#include "http/socket_bio.h"

namespace tamrix {

// The one protocol the proxy speaks inside TLS, in ALPN's wire form: browsers
// then never ask it for HTTP/2, and origins answer it in HTTP/1.1.
inline constexpr unsigned char TLS_ALPN_HTTP11[] = { 8, 'h', 't', 't', 'p', '/', '1', '.', '1' };

struct SslContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// The proxy's TLS contexts, one per side, made once.
using SslContextPtr = std::unique_ptr<SSL_CTX, SslContextFree>;

// How a handshake run by run_handshake ended.
enum class HandshakeEnd { DONE, TIMED_OUT, CLOSED, FAILED };

// Reads and writes block as the socket does (its receive and send timeouts
// apply). Ends with a close_notify when no TLS error was seen, so the peer
// can tell the end of the data from a cut, and so the session stays good for
// resumption. One thread at a time.
class TlsSession final : public Transport {
public:
    struct SslFree {
        void operator()(SSL* session) const { SSL_free(session); }
    };

    using SslPtr = std::unique_ptr<SSL, SslFree>;

    // A session over socket; null when OpenSSL or memory fail.
    static std::unique_ptr<TlsSession> over(SSL_CTX* context, int socket);

    explicit TlsSession(SslPtr session);
    ~TlsSession() override;

    ssize_t receive(char* buffer, std::size_t size) override;
    ssize_t send(const char* data, std::size_t size) override;
    bool has_buffered_bytes() const override;

    SSL* get() const { return ssl.get(); }

    // The errno of the socket's last failed call, kept from OpenSSL.
    int last_socket_error() const { return io.lastError; }

    // No close_notify at the end: the session saw a TLS error.
    void mark_broken() { broken = true; }

    // The protocol version agreed ("TLSv1.3").
    std::string protocol() const;

    // The protocol ALPN agreed ("http/1.1"), empty when none was.
    std::string alpn() const;

private:
    friend HandshakeEnd run_handshake(TlsSession& session, int socket, int (*step)(SSL*),
        std::chrono::steady_clock::time_point deadline);

    SslPtr ssl;
    SocketIo io; // the BIO of ssl points at it
    bool broken = false;
};

// Runs the handshake step (SSL_accept or SSL_connect) on the session's
// socket until it is done, deadline passes, the peer closes, or TLS fails.
// The socket is non-blocking meanwhile and as it was afterwards. After
// FAILED, OpenSSL's error queue and SSL_get_verify_result say why.
HandshakeEnd run_handshake(TlsSession& session, int socket, int (*step)(SSL*),
    std::chrono::steady_clock::time_point deadline);

// The text of the oldest error on OpenSSL's queue for this thread, which is
// emptied; fallback when there is none.
std::string openssl_reason(const char* fallback);

} // namespace tamrix
