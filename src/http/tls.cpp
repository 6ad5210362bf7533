#include "http/tls.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <optional>
#include <string_view>
#include <sys/socket.h>
#include <unordered_map>

#include "base/ip_literal.h"
#include "base/transport.h"
#include "http/connection.h"
#include "http/socket_bio.h"
#include "http/socket_error.h"
#include "http/tls_io.h"

namespace tamrix {

namespace {

struct FreeSsl {
    void operator()(SSL* ssl) const { SSL_free(ssl); }

    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }

    void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};

using SslPtr = std::unique_ptr<SSL, FreeSsl>;
using ContextPtr = std::unique_ptr<SSL_CTX, FreeSsl>;
using SessionPtr = std::unique_ptr<SSL_SESSION, FreeSsl>;

// The text of the oldest error on OpenSSL's queue for this thread, which is
// emptied; fallback when there is none.
std::string openssl_error_text(const char* fallback)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return fallback;
    const char* reason = ERR_reason_error_string(code);
    std::string text = reason ? reason : fallback;
    // What a plain HTTP server's answer to a ClientHello looks like.
    if (ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) == SSL_R_WRONG_VERSION_NUMBER)
        return "the server does not speak TLS on this port (" + text + ")";
    return text;
}

bool is_ip_address(const char* host)
{
    in_addr v4 {};
    in6_addr v6 {};
    return inet_pton(AF_INET, host, &v4) == 1 || inet_pton(AF_INET6, host, &v6) == 1;
}

// The run's session over its connection. Ends without a close_notify: the
// reply has been read whole or given up, and a peer that went away must not
// make the close wait or fail.
class TlsTransport final : public Transport {
public:
    // The session is kept under key ("host:port"), also for the tickets a
    // server sends after the handshake, while the reply is read.
    TlsTransport(SslPtr session, int socket, std::string key, int keyIndex)
        : ssl(std::move(session))
        , sessionKey(std::move(key))
    {
        socketIo.socket = socket;
        SSL_set_ex_data(ssl.get(), keyIndex, &sessionKey);
    }

    // OpenSSL takes a session freed without a shutdown for a broken one and
    // makes it unusable for resumption; one that saw no TLS error is ended
    // quietly instead, so the tickets it brought stay good.
    ~TlsTransport() override
    {
        if (broken)
            return;
        SSL_set_quiet_shutdown(ssl.get(), 1);
        SSL_shutdown(ssl.get());
        ERR_clear_error();
    }

    // A handshake that failed leaves nothing to resume.
    void mark_broken() { broken = true; }

    SSL* get() const { return ssl.get(); }

    const std::string& key() const { return sessionKey; }

    SocketIo& io() { return socketIo; }

    ssize_t receive(char* buffer, std::size_t size) override
    {
        return tls_receive(ssl.get(), socketIo, buffer, size, broken);
    }

    ssize_t send(const char* data, std::size_t size) override
    {
        return tls_send(ssl.get(), socketIo, data, size, broken);
    }

    bool has_buffered_bytes() const override { return SSL_pending(ssl.get()) > 0; }

private:
    SslPtr ssl;
    std::string sessionKey;
    SocketIo socketIo; // the BIO of ssl points at it
    bool broken = false;
};

} // namespace

struct TlsClient::State {
    ContextPtr context;
    std::mutex lock;
    std::unordered_map<std::string, SessionPtr> sessions; // by "host:port"

    // Keeps the newest session of key; takes the reference.
    void keep(const std::string& key, SSL_SESSION* session)
    {
        SessionPtr owned(session);
        if (!SSL_SESSION_is_resumable(session))
            return;
        std::lock_guard guard(lock);
        try {
            sessions[key] = std::move(owned);
        } catch (const std::bad_alloc&) {
            // Without it the next connection makes a full handshake.
        }
    }

    // The session to offer for key, with a reference of its own; null when none.
    SessionPtr offer(const std::string& key)
    {
        std::lock_guard guard(lock);
        const auto found = sessions.find(key);
        if (found == sessions.end())
            return nullptr;
        SSL_SESSION_up_ref(found->second.get());
        return SessionPtr(found->second.get());
    }
};

namespace {

// The index under which each SSL carries its session key, and its context the State.
int key_index()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int remember_session(SSL* ssl, SSL_SESSION* session)
{
    auto* state = static_cast<TlsClient::State*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    const auto* key = static_cast<const std::string*>(SSL_get_ex_data(ssl, key_index()));
    if (!state || !key)
        return 0; // OpenSSL keeps its reference
    state->keep(*key, session);
    return 1;
}

} // namespace

bool set_tls_peer_name(SSL* session, const char* host)
{
    // Brackets hold an address or nothing a certificate can name.
    if (host[0] == '[') {
        const std::optional<Ipv6Text> literal = bracketed_ipv6(host);
        return literal
            && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), literal->bytes.data()) == 1;
    }
    const bool address = is_ip_address(host);
    return (address || SSL_set_tlsext_host_name(session, host)) && SSL_set1_host(session, host);
}

TlsClient::TlsClient()
{
    try {
        state = std::make_unique<State>();
    } catch (const std::bad_alloc&) {
        failure = "out of memory";
        return;
    }
    ERR_clear_error();
    ContextPtr context(SSL_CTX_new(TLS_client_method()));
    if (!context || !SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION)
        || !SSL_CTX_set_default_verify_paths(context.get()) || !socket_io_method()
        || key_index() < 0) {
        failure = openssl_error_text("TLS cannot be set up");
        return;
    }
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // HTTP/1.0 ends a reply by closing; many servers close without a TLS
    // close_notify, and the reply's length check still sees a cut body.
    SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_session_cache_mode(
        context.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context.get(), remember_session);
    SSL_CTX_set_app_data(context.get(), state.get());
    state->context = std::move(context);
}

TlsClient::~TlsClient() = default;

bool TlsClient::ready() const
{
    return state && state->context;
}

TlsFailure certificate_failure(long verifyResult)
{
    const char* detail = X509_verify_cert_error_string(verifyResult);
    switch (verifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return { "certificate expired", "the certificate has expired" };
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return { "certificate not yet valid", "the certificate is not valid yet" };
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return { "wrong host name", "the certificate is for another host name" };
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return { "certificate not trusted",
            std::string("the certificate is not trusted (") + detail + ")" };
    default:
        return { "certificate rejected",
            std::string("the certificate is rejected (") + detail + ")" };
    }
}

int start_tls(FetchContext& fetch, const UrlParts& parts)
{
    EventLog* log = fetch.log;
    const char* host = parts.host ? parts.host : "";
    const auto fail = [&](const TlsFailure& why) {
        fail_entry(fetch);
        send_item_text(fetch, why.itemText);
        log_write(log, LOG_MAIN, "TLS handshake with '%s' failed: %s!", host, why.reason.c_str());
        return 1;
    };
    if (!fetch.tls) {
        try {
            fetch.tls = std::make_shared<TlsClient>();
        } catch (const std::bad_alloc&) {
            return fail({ "out of memory", "out of memory" });
        }
    }
    if (!fetch.tls->ready())
        return fail({ "TLS error", fetch.tls->why() });
    TlsClient::State& state = *fetch.tls->state;

    ERR_clear_error();
    SslPtr ssl(SSL_new(state.context.get()));
    BIO* bio = ssl ? BIO_new(socket_io_method()) : nullptr;
    if (!bio)
        return fail({ "TLS error", openssl_error_text("TLS cannot be set up") });
    SSL_set_bio(ssl.get(), bio, bio);
    std::unique_ptr<TlsTransport> transport;
    try {
        transport = std::make_unique<TlsTransport>(std::move(ssl), fetch.connection.get(),
            std::string(host) + ":" + std::to_string(parts.port), key_index());
    } catch (const std::bad_alloc&) {
        return fail({ "out of memory", "out of memory" });
    }
    SSL* session = transport->get();
    BIO_set_data(bio, &transport->io());
    if (!set_tls_peer_name(session, host))
        return fail({ "TLS error", openssl_error_text("the host name cannot be checked") });
    // As browsers do, a certificate must name its host in subjectAltName: the
    // subject's common name is never read as one.
    SSL_set_hostflags(session, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    if (SessionPtr earlier = state.offer(transport->key()))
        SSL_set_session(session, earlier.get());

    // The request follows the handshake's last flight in a write of its own;
    // Nagle would hold it until the server acknowledges that flight, which a
    // server with nothing to send (a resumed TLS 1.2 session) delays by 40 ms.
    const int noDelay = 1;
    setsockopt(fetch.connection.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    const int shaken = SSL_connect(session);
    if (shaken != 1) {
        transport->mark_broken();
        const int kind = SSL_get_error(session, shaken);
        const long verified = SSL_get_verify_result(session);
        if (fetch.connection.aborted()) {
            ERR_clear_error();
            fail_entry(fetch);
            send_item_text(fetch, "receive error");
            log_write(log, LOG_MAIN, "Error receiving data: %s!", socket_error_text(ECONNABORTED));
            return 1;
        }
        if (verified != X509_V_OK) {
            ERR_clear_error();
            return fail(certificate_failure(verified));
        }
        if (kind == SSL_ERROR_SYSCALL || kind == SSL_ERROR_WANT_READ
            || kind == SSL_ERROR_WANT_WRITE) {
            const int error = transport->io().lastError;
            std::string reason = openssl_error_text("");
            if (reason.empty())
                reason = error != 0 ? socket_error_text(error) : "the server closed the connection";
            return fail({ "TLS handshake failed", reason });
        }
        return fail({ "TLS handshake failed", openssl_error_text("protocol error") });
    }
    const bool resumed = SSL_session_reused(session) == 1;
    log_write(log, LOG_INFO, "TLS with '%s' (%s, %s).", host, SSL_get_version(session),
        resumed ? "session resumed" : "full handshake");
    fetch.connection.set_transport(std::move(transport));
    return 0;
}

} // namespace tamrix
