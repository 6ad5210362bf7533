#include "support/test_certificates.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>

#include "support/child_process.h"

namespace tamrix::test {

TestCertificates::TestCertificates()
{
    const std::string script = std::string(TAMRIX_SUPPORT_DIR) + "/make_test_certificates.sh";
    ChildProcess maker("/bin/bash", { script, folder.path().string() },
        { "PATH=/usr/bin:/bin", "HOME=" + folder.path().string() }, folder.path());
    const std::optional<int> code = maker.wait(std::chrono::seconds(60));
    made = code == 0;
    EXPECT_TRUE(made) << "making test certificates failed: " << maker.errors();
}

NginxTls TestCertificates::server(std::string_view name) const
{
    const std::string base(name);
    return { folder.file(base + ".pem"), folder.file(base + ".key") };
}

TrustedCaFile::TrustedCaFile(const std::string& file)
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): set before the test's threads start
    if (const char* old = std::getenv("SSL_CERT_FILE")) {
        hadValue = true;
        oldValue = old;
    }
    setenv("SSL_CERT_FILE", file.c_str(), 1);
}

TrustedCaFile::~TrustedCaFile()
{
    if (hadValue)
        setenv("SSL_CERT_FILE", oldValue.c_str(), 1);
    else
        unsetenv("SSL_CERT_FILE");
}

} // namespace tamrix::test
