#include "openssl_tool.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/pem.h>
#include <sys/wait.h>

#include "proxy/openssl_objects.h"

namespace tamrix::test {

OpensslResult run_openssl(const std::string& arguments)
{
    const std::string command = "env -i PATH=/usr/bin:/bin openssl " + arguments + " 2>&1";
    return run_command(command);
}

std::string certificate_pem(X509* certificate)
{
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1)
        return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string private_key_pem(EVP_PKEY* key)
{
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio
        || PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
            != 1)
        return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::optional<ProxyAuthority> AuthorityFolder::make() const
{
    std::string error;
    std::optional<ProxyAuthority> authority = ProxyAuthority::load_or_make(files, error);
    EXPECT_TRUE(authority) << error;
    EXPECT_EQ(error, "");
    return authority;
}

} // namespace tamrix::test
