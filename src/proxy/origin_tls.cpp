#include "proxy/origin_tls.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include "http/tls.h"

namespace tamrix {

OriginTls::OriginTls()
{
    SslContextPtr made(SSL_CTX_new(TLS_client_method()));
    if (!made || !SSL_CTX_set_min_proto_version(made.get(), TLS1_2_VERSION)
        || !SSL_CTX_set_default_verify_paths(made.get())
        || SSL_CTX_set_alpn_protos(made.get(), TLS_ALPN_HTTP11, sizeof TLS_ALPN_HTTP11) != 0) {
        failure = openssl_reason("TLS cannot be set up");
        return;
    }
    SSL_CTX_set_verify(made.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_options(made.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    context = std::move(made);
}

OriginTls::~OriginTls() = default;

std::unique_ptr<TlsSession> OriginTls::connect(int socket, const std::string& host,
    std::chrono::steady_clock::time_point deadline, std::string& reason) const
{
    ERR_clear_error();
    if (!context) {
        reason = failure;
        return nullptr;
    }
    std::unique_ptr<TlsSession> session = TlsSession::over(context.get(), socket);
    SSL* client = session ? session->get() : nullptr;
    if (!client || !set_tls_peer_name(client, host.c_str())) {
        if (session)
            session->mark_broken();
        reason = "TLS cannot be set up: " + openssl_reason("out of memory");
        return nullptr;
    }
    // As browsers do, a certificate must name its host in subjectAltName.
    SSL_set_hostflags(client, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    // The request follows the handshake in a write of its own, which Nagle
    // would hold back.
    const int noDelay = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);

    const HandshakeEnd end = run_handshake(*session, socket, SSL_connect, deadline);
    if (end == HandshakeEnd::DONE)
        return session;
    const long verified = SSL_get_verify_result(client);
    if (verified != X509_V_OK)
        reason = certificate_failure(verified).reason;
    else if (end == HandshakeEnd::TIMED_OUT)
        reason = "the server did not finish the TLS handshake in time";
    else if (end == HandshakeEnd::CLOSED)
        reason = "the server closed the connection during the TLS handshake";
    else
        reason = "TLS handshake failed: " + openssl_reason("unknown reason");
    ERR_clear_error();
    return nullptr;
}

} // namespace tamrix
