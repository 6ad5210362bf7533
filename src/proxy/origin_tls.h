// TLS towards origin servers, for requests the proxy forwards from sessions
// it ends itself. The origin's certificate is checked as a run checks it,
// and never accepted unchecked: a failed check gives no session.
#pragma once

#include <chrono>
#include <memory>
#include <openssl/ssl.h>
#include <string>

#include "base/non_copyable.h"
#include "proxy/tls_session.h"

namespace tamrix {

// Certificates are checked against the system's trust store (SSL_CERT_FILE
// and SSL_CERT_DIR name others, read when the object is made) and must name
// the host in their subjectAltName; TLS 1.2 is the least accepted; ALPN
// offers http/1.1 only. Thread-safe once made.
class OriginTls : NonMovable {
public:
    OriginTls();
    ~OriginTls();

    // False when OpenSSL could not set up the context; why() says why.
    bool ready() const { return context != nullptr; }

    const std::string& why() const { return failure; }

    // Runs the handshake with host (SNI unless it is an IP address, an IPv6
    // literal in brackets "[::1]" included, which is checked as one) over
    // socket, connected to it and staying the caller's, by deadline; the
    // socket is blocking again afterwards. Null on failure, with reason set
    // to one line: for a certificate the words a run logs ("the certificate
    // has expired"), else what ended the handshake.
    std::unique_ptr<TlsSession> connect(int socket, const std::string& host,
        std::chrono::steady_clock::time_point deadline, std::string& reason) const;

private:
    SslContextPtr context;
    std::string failure;
};

} // namespace tamrix
