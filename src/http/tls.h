// TLS for a run's https URLs: the client context (trust store, protocol
// floor, session cache) and the handshake that puts a TLS session over the
// run's connection.
#pragma once

#include <cstdint>
#include <memory>
#include <openssl/ssl.h>
#include <string>

#include "base/non_copyable.h"
#include "base/url.h"
#include "http/fetch_context.h"

namespace tamrix {

// One per run, made for its first https URL. Certificates are checked
// against the system's trust store (SSL_CERT_FILE and SSL_CERT_DIR name
// others); TLS 1.2 is the least accepted. The sessions servers hand out are
// kept per host and port, so the run's later connections to a host resume
// instead of repeating the full handshake. Thread-safe.
class TlsClient : NonMovable {
public:
    TlsClient();
    ~TlsClient();

    // False when OpenSSL could not set up the context; why() says why.
    bool ready() const;

    const std::string& why() const { return failure; }

    struct State;

private:
    std::unique_ptr<State> state;
    std::string failure;

    friend int start_tls(FetchContext& fetch, const UrlParts& parts);
};

// What a failed handshake is reported as: the item text and the reason
// that ends the log line "TLS handshake with '<host>' failed: <reason>!".
struct TlsFailure {
    const char* itemText = "TLS handshake failed";
    std::string reason;
};

// The failure for a certificate check that ended with verifyResult (an
// X509_V_ERR_ value): expired, not trusted, wrong host name, or another.
TlsFailure certificate_failure(long verifyResult);

// Sets what the certificate of host must name, and the SNI name: a name is
// checked as a name and sent as SNI; an IP address, an IPv6 literal in
// brackets ("[::1]") included, is checked against the IP subjectAltName and
// sends no SNI (RFC 6066 section 3 carries names only). False when OpenSSL
// fails or brackets hold no address. The proxy's sessions to origins use it
// too.
bool set_tls_peer_name(SSL* session, const char* host);

// Worker: runs the TLS handshake with parts' host (as set_tls_peer_name
// sets it: the certificate must name it) over the fetch's connection,
// which is connected to the server or tunnelled to it. On success the
// connection reads and writes through the session from now on and 0 is the
// result. Otherwise the entry is ENTRY_FAILED, the item text and a log line
// say why, and 1 is the result; the caller closes the connection. Stop and
// Skip end a handshake in progress as they end a receive.
int start_tls(FetchContext& fetch, const UrlParts& parts);

} // namespace tamrix
