#include "proxy/tls_server.h"

#include <algorithm>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/socket.h>

namespace tamrix {

namespace {

int select_http11(SSL*, const unsigned char** out, unsigned char* outLength,
    const unsigned char* offered, unsigned int offeredLength, void*)
{
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(
            &chosen, outLength, TLS_ALPN_HTTP11, sizeof TLS_ALPN_HTTP11, offered, offeredLength)
        != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

} // namespace

TlsServer::TlsServer()
{
    SslContextPtr made(SSL_CTX_new(TLS_server_method()));
    if (!made || !SSL_CTX_set_min_proto_version(made.get(), TLS1_2_VERSION)) {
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

std::unique_ptr<TlsSession> TlsServer::accept(int socket, X509* certificate, EVP_PKEY* key,
    std::chrono::steady_clock::time_point deadline, std::string& error) const
{
    ERR_clear_error();
    if (!context) {
        error = failure;
        return nullptr;
    }
    std::unique_ptr<TlsSession> session = TlsSession::over(context.get(), socket);
    // A session resumes only with the certificate it was made with: a client
    // cannot carry one host's session over to another.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    SSL* server = session ? session->get() : nullptr;
    if (!server || SSL_use_certificate(server, certificate) != 1
        || SSL_use_PrivateKey(server, key) != 1 || SSL_check_private_key(server) != 1
        || X509_digest(certificate, EVP_sha256(), digest, &digestLength) != 1
        || SSL_set_session_id_context(
               server, digest, std::min<unsigned int>(digestLength, SSL_MAX_SID_CTX_LENGTH))
            != 1) {
        if (session)
            session->mark_broken();
        error = "TLS cannot be set up: " + openssl_reason("out of memory");
        return nullptr;
    }
    // A session writes in small pieces (the handshake's session tickets, an
    // answer's last record), each of which Nagle would hold back until the
    // client's delayed acknowledgement, some 40 ms, on every request.
    const int noDelay = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    switch (run_handshake(*session, socket, SSL_accept, deadline)) {
    case HandshakeEnd::DONE:
        return session;
    case HandshakeEnd::TIMED_OUT:
        error = "the client did not finish the TLS handshake in time";
        break;
    case HandshakeEnd::CLOSED:
        error = "the client closed the connection during the TLS handshake";
        break;
    case HandshakeEnd::FAILED:
        error = "TLS handshake failed: " + openssl_reason("unknown reason");
        break;
    }
    ERR_clear_error();
    return nullptr;
}

} // namespace tamrix
