// TestCertificates: a CA and server certificates made for one test with the
// openssl command line, trusted by the run through SSL_CERT_FILE.
#pragma once

#include <string>
#include <string_view>

#include "support/nginx_server.h"
#include "support/temp_dir.h"

namespace tamrix::test {

class TestCertificates {
public:
    // Makes the files; on failure the test fails and ok() is false.
    TestCertificates();

    bool ok() const { return made; }

    // The CA that signed "good", "wrong-host", "expired", "cn-only" and
    // "ipv6-loopback".
    std::string ca_file() const { return folder.file("ca.pem"); }

    // The certificate and key of one server: "good" (localhost, 127.0.0.1),
    // "wrong-host" (other.invalid only), "expired" (ended yesterday) or
    // "untrusted" (localhost, 127.0.0.1, from a CA that is not trusted),
    // "cn-only" (localhost named only in its subject's CN, no subjectAltName)
    // or "ipv6-loopback" (the address ::1 only).
    NginxTls server(std::string_view name) const;

private:
    TempDir folder;
    bool made = false;
};

// Sets SSL_CERT_FILE for the test's life and restores the old value after.
// Set before the threads that read it start.
class TrustedCaFile {
public:
    explicit TrustedCaFile(const std::string& file);
    TrustedCaFile(const TrustedCaFile&) = delete;
    TrustedCaFile& operator=(const TrustedCaFile&) = delete;
    TrustedCaFile(TrustedCaFile&&) = delete;
    TrustedCaFile& operator=(TrustedCaFile&&) = delete;
    ~TrustedCaFile();

private:
    bool hadValue = false;
    std::string oldValue;
};

} // namespace tamrix::test
