// Certificates the proxy's authority issues for hosts: checked by the
// openssl command line against the authority, kept per host (any letter
// case) and made anew near their end, refused for names that are no host,
// and asked for by many threads at once.
#include <gtest/gtest.h>
#include <memory>
#include <openssl/x509v3.h>
#include <string>
#include <thread>
#include <vector>

#include "openssl_tool.h"
#include "proxy/host_certificates.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

struct IssuingAuthority {
    test::AuthorityFolder where;
    std::optional<ProxyAuthority> authority = where.make();
};

std::string common_name(X509* certificate)
{
    std::string name(256, '\0');
    const int size = X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName,
        name.data(), static_cast<int>(name.size()));
    name.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    return name;
}

TEST(HostCertificates, VerifyAgainstTheAuthorityForTheirHost)
{
    const IssuingAuthority ca;
    ASSERT_TRUE(ca.authority);
    HostCertificates hosts(*ca.authority);
    const std::string longName = std::string(63, 'a') + "." + std::string(63, 'b') + "."
        + std::string(63, 'c') + "." + std::string(53, 'd') + ".invalid"; // 253 bytes

    struct Case {
        std::string host;
        std::string check; // the openssl verify option that names the host
        std::string subjectAltName;
        std::string commonName;
    };

    const Case cases[] = {
        { "www.Example.invalid", "-verify_hostname www.example.invalid", "DNS:www.example.invalid",
            "www.example.invalid" },
        { "127.0.0.1", "-verify_ip 127.0.0.1", "IP Address:127.0.0.1", "127.0.0.1" },
        { "::1", "-verify_ip ::1", "IP Address:0:0:0:0:0:0:0:1", "::1" },
        { "[0:0::1]", "-verify_ip ::1", "IP Address:0:0:0:0:0:0:0:1", "::1" },
        { "under_score.invalid", "-verify_hostname under_score.invalid", "DNS:under_score.invalid",
            "under_score.invalid" },
        { longName, "-verify_hostname " + longName, "DNS:" + longName, longName.substr(0, 64) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const std::shared_ptr<const HostCertificate> issued = hosts.for_host(c.host);
        ASSERT_TRUE(issued);
        ASSERT_LE(c.host.size(), HOST_NAME_MAX_LENGTH);
        const std::string leaf
            = ca.where.root.write("leaf.pem", test::certificate_pem(issued->certificate.get()));
        const test::OpensslResult verified = test::run_openssl("verify -purpose sslserver "
            + c.check + " -CAfile '" + ca.where.files.certificate + "' '" + leaf + "'");
        EXPECT_EQ(verified.exitCode, 0) << verified.output;
        EXPECT_EQ(verified.output, leaf + ": OK\n");

        const test::OpensslResult text = test::run_openssl("x509 -noout -text -in '" + leaf + "'");
        ASSERT_EQ(text.exitCode, 0) << text.output;
        for (const std::string& expected :
            { "X509v3 Subject Alternative Name: \n                " + c.subjectAltName + "\n",
                std::string("X509v3 Basic Constraints: \n                CA:FALSE"),
                std::string("X509v3 Key Usage: critical\n                Digital Signature\n"),
                std::string("X509v3 Extended Key Usage: \n                TLS Web Server "
                            "Authentication\n"),
                std::string("X509v3 Authority Key Identifier:"),
                std::string("X509v3 Subject Key Identifier:"),
                std::string("ASN1 OID: prime256v1") })
            EXPECT_NE(text.output.find(expected), std::string::npos) << expected << "\n"
                                                                     << text.output;
        EXPECT_EQ(common_name(issued->certificate.get()), c.commonName);
        EXPECT_EQ(X509_check_private_key(issued->certificate.get(), issued->key.get()), 1);

        int days = 0;
        int seconds = 0;
        ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(issued->certificate.get()),
                      X509_get0_notAfter(issued->certificate.get())),
            1);
        EXPECT_EQ(days * 86400L + seconds, 7 * 86400L + 3600L);
        EXPECT_LT(X509_cmp_current_time(X509_get0_notBefore(issued->certificate.get())), 0);
    }
}

TEST(HostCertificates, OneCertificatePerHostUntilItNearsItsEnd)
{
    const IssuingAuthority ca;
    ASSERT_TRUE(ca.authority);
    HostCertificates hosts(*ca.authority);
    const std::time_t start = std::time(nullptr);
    const auto first = hosts.for_host("www.example.invalid", start);
    ASSERT_TRUE(first);
    EXPECT_EQ(hosts.for_host("WWW.EXAMPLE.invalid", start), first);
    EXPECT_NE(hosts.for_host("example.invalid", start), first);
    EXPECT_EQ(hosts.for_host("0:0::1", start), hosts.for_host("::1", start));
    EXPECT_EQ(hosts.for_host("[::1]", start), hosts.for_host("::1", start));
    EXPECT_EQ(hosts.for_host("www.example.invalid", start + 5 * 86400), first);
    // Less than a day left: made anew, and kept from then on.
    const auto renewed = hosts.for_host("www.example.invalid", start + 6 * 86400 + 1);
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed, first);
    EXPECT_EQ(renewed->notAfter, start + 13 * 86400 + 1);
    EXPECT_EQ(hosts.for_host("www.example.invalid", start + 6 * 86400 + 2), renewed);
}

TEST(HostCertificates, TheCacheKeepsTheNewestHosts)
{
    const IssuingAuthority ca;
    ASSERT_TRUE(ca.authority);
    HostCertificates hosts(*ca.authority);
    const auto name = [](std::size_t i) {
        return "h" + std::to_string(i) + ".invalid";
    };
    const auto oldest = hosts.for_host(name(0));
    std::shared_ptr<const HostCertificate> newest;
    for (std::size_t i = 1; i <= HOST_CERTIFICATE_CACHE_LIMIT; ++i)
        newest = hosts.for_host(name(i));
    EXPECT_EQ(hosts.for_host(name(HOST_CERTIFICATE_CACHE_LIMIT)), newest);
    const auto again = hosts.for_host(name(0));
    ASSERT_TRUE(again);
    EXPECT_NE(again, oldest);
}

TEST(HostCertificates, RefusesWhatIsNoHost)
{
    const IssuingAuthority ca;
    ASSERT_TRUE(ca.authority);
    HostCertificates hosts(*ca.authority);
    const std::string tooLong = std::string(250, 'a') + ".com"; // 254 bytes
    for (const std::string& host :
        { std::string(), tooLong, std::string("a b.invalid"), std::string("host.invalid:443"),
            std::string("[::1"), std::string("[zz::1]"), std::string("[fe80::1%25eth0]"),
            std::string("nul\0.invalid", 12), std::string("fe80::1%eth0"),
            std::string("b\xC3\xBC"
                        "cher.invalid"),
            std::string("a/b.invalid"), std::string("*.invalid"),
            std::string("host.invalid\r\n") }) {
        SCOPED_TRACE(host);
        EXPECT_EQ(hosts.for_host(host), nullptr);
    }
    EXPECT_NE(hosts.for_host(tooLong.substr(1)), nullptr);
}

// Connection threads ask at once, for hosts they share: each host is made
// once and every thread gets that one.
TEST(HostCertificates, ManyThreadsAskAtOnce)
{
    const IssuingAuthority ca;
    ASSERT_TRUE(ca.authority);
    HostCertificates hosts(*ca.authority);
    constexpr int THREADS = 8;
    constexpr int HOSTS = 12;
    std::vector<std::vector<std::shared_ptr<const HostCertificate>>> got(THREADS);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&hosts, &got, t] {
                for (int h = 0; h < HOSTS; ++h) {
                    const int host = (h + t) % HOSTS; // each thread starts elsewhere
                    std::string name = "host" + std::to_string(host) + ".invalid";
                    if (t % 2)
                        name[0] = 'H';
                    got[static_cast<std::size_t>(t)].push_back(hosts.for_host(name));
                }
            });
        }
    }
    for (int t = 0; t < THREADS; ++t) {
        for (int h = 0; h < HOSTS; ++h) {
            const auto& mine = got[static_cast<std::size_t>(t)][static_cast<std::size_t>(h)];
            const auto& first = got[0][static_cast<std::size_t>((h + t) % HOSTS)];
            ASSERT_TRUE(mine);
            EXPECT_EQ(mine, first) << "thread " << t << " host " << (h + t) % HOSTS;
        }
    }
}

} // namespace
} // namespace tamrix
