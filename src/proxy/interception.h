// What the proxy needs to end the TLS of a browser's CONNECT itself: its
// authority, the certificates it issues for hosts, the server side of TLS
// towards browsers and the checked client side towards origins. Made once per
// process, on the first need while the switch is on.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/non_copyable.h"
#include "proxy/authority.h"
#include "proxy/host_certificates.h"
#include "proxy/origin_tls.h"
#include "proxy/tls_server.h"
#include "settings/settings.h"

namespace tamrix {

// Thread-safe once made; never changes.
class Interception : NonMovable {
public:
    // Loads or makes the authority in files and sets up both TLS sides. Null,
    // with error set to one line (no line end), when any of it fails.
    static std::unique_ptr<Interception> make(const AuthorityFiles& files, std::string& error);

    ~Interception();

    HostCertificates& certificates() { return hosts; }

    const TlsServer& browsers() const { return server; }

    const OriginTls& origins() const { return client; }

private:
    struct MadeHere { };

public:
    // For make only.
    Interception(ProxyAuthority made, MadeHere);

private:
    ProxyAuthority authority;
    HostCertificates hosts; // refers to authority
    TlsServer server;
    OriginTls client;
};

// The process's interception while settings.interceptHttps is on, null while
// it is off or could not be made. The first call with the switch on makes it
// from authority_files(); a failure is reported once, as one line on standard
// error and in the event log (settings.logPath), and not tried again.
Interception* proxy_interception(const Settings& settings);

} // namespace tamrix
