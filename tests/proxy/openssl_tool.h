// The openssl command line, to read what the proxy's authority made as any
// other tool would, and a folder with a freshly made authority.
#pragma once

#include <optional>
#include <string>

#include "proxy/authority.h"
#include "support/command_output.h"
#include "support/temp_dir.h"

namespace tamrix::test {

// Standard output and error together.
using OpensslResult = CommandResult;

// Runs "openssl <arguments>" (through the shell) with a clean environment.
OpensslResult run_openssl(const std::string& arguments);

// The PEM texts of a certificate and of a private key (PKCS#8, unencrypted).
std::string certificate_pem(X509* certificate);
std::string private_key_pem(EVP_PKEY* key);

// A temporary settings folder (not yet created) and the authority's files in it.
struct AuthorityFolder {
    TempDir root;
    std::string folder = root.file("config/tamrix");
    AuthorityFiles files { folder + "/proxy-ca.pem", folder + "/proxy-ca.key" };

    // load_or_make on the files; a failure fails the test.
    std::optional<ProxyAuthority> make() const;
};

} // namespace tamrix::test
