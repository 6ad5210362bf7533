// The local proxy's certificate authority: what it makes, where and with
// which modes, that it never replaces its files, and each reason it refuses
// a pair, read back with the openssl command line.
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <openssl/err.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "openssl_tool.h"
#include "proxy/authority.h"
#include "proxy/host_certificates.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const std::string& path)
{
    struct stat info { };

    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

struct FileState {
    std::string bytes;
    ino_t inode = 0;
    timespec modified {};

    bool operator==(const FileState& other) const
    {
        return bytes == other.bytes && inode == other.inode
            && modified.tv_sec == other.modified.tv_sec
            && modified.tv_nsec == other.modified.tv_nsec;
    }
};

// Every entry of the folder with its bytes, inode and time of change.
std::map<std::string, FileState> folder_state(const std::string& folder)
{
    std::map<std::string, FileState> state;
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct stat info { };

        ::lstat(entry.path().c_str(), &info);
        state[entry.path().filename().string()]
            = { S_ISREG(info.st_mode) ? test::read_file(entry.path()) : std::string(), info.st_ino,
                  info.st_mtim };
    }
    return state;
}

std::string this_user_at_host()
{
    const passwd* user = ::getpwuid(::geteuid());
    std::array<char, 256> host {};
    ::gethostname(host.data(), host.size() - 1);
    return std::string(user ? user->pw_name : "") + "@" + host.data();
}

// Replaces the file's bytes in place: its mode, owner and inode stay.
void overwrite(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

long days_between(const ASN1_TIME* from, const ASN1_TIME* to)
{
    int days = 0;
    int seconds = 0;
    EXPECT_EQ(ASN1_TIME_diff(&days, &seconds, from, to), 1);
    return days;
}

TEST(ProxyAuthority, MakesAPrivateCaOnFirstNeedAndKeepsIt)
{
    const test::AuthorityFolder where;
    const std::optional<ProxyAuthority> made = where.make();
    ASSERT_TRUE(made);

    EXPECT_EQ(mode_of(where.root.file("config")), 0700u);
    EXPECT_EQ(mode_of(where.folder), 0700u);
    EXPECT_EQ(mode_of(where.files.certificate), 0644u);
    EXPECT_EQ(mode_of(where.files.key), 0600u);
    // Nothing but the pair: no temporary file is left behind.
    EXPECT_EQ(folder_state(where.folder).size(), 2u);

    const test::OpensslResult text
        = test::run_openssl("x509 -noout -text -in '" + where.files.certificate + "'");
    ASSERT_EQ(text.exitCode, 0) << text.output;
    for (const char* expected : { "Version: 3 (0x2)",
             "X509v3 Basic Constraints: critical\n                CA:TRUE, pathlen:0",
             "X509v3 Key Usage: critical\n                Certificate Sign, CRL Sign",
             "X509v3 Subject Key Identifier:", "ASN1 OID: prime256v1",
             "Signature Algorithm: ecdsa-with-SHA256", "O = tamrix local proxy" })
        EXPECT_NE(text.output.find(expected), std::string::npos) << expected << "\n" << text.output;
    // openssl quotes the name for its comma.
    const std::string subject = "CN = \"tamrix proxy CA (" + this_user_at_host() + ", ";
    EXPECT_NE(text.output.find(subject), std::string::npos) << subject << "\n" << text.output;
    // Self-signed: its own issuer, and openssl trusts it as its own root.
    const test::OpensslResult verified = test::run_openssl(
        "verify -CAfile '" + where.files.certificate + "' '" + where.files.certificate + "'");
    EXPECT_EQ(verified.exitCode, 0) << verified.output;

    X509* certificate = made->certificate();
    const long days
        = days_between(X509_get0_notBefore(certificate), X509_get0_notAfter(certificate));
    EXPECT_GE(days, 3652);
    EXPECT_LE(days, 3653);
    EXPECT_LT(X509_cmp_current_time(X509_get0_notBefore(certificate)), 0);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
    EXPECT_GE(ASN1_STRING_length(serial), 8);
    EXPECT_EQ(ASN1_STRING_type(serial), V_ASN1_INTEGER); // not V_ASN1_NEG_INTEGER

    // The key: unencrypted PKCS#8, and the certificate's.
    const std::string key = test::read_file(where.files.key);
    EXPECT_TRUE(key.starts_with("-----BEGIN PRIVATE KEY-----\n")) << "not PKCS#8";
    EXPECT_EQ(X509_check_private_key(certificate, made->key()), 1);

    // A second start loads what is there and writes nothing.
    const auto before = folder_state(where.folder);
    const std::optional<ProxyAuthority> again = where.make();
    ASSERT_TRUE(again);
    EXPECT_EQ(folder_state(where.folder), before);
    EXPECT_EQ(X509_cmp(again->certificate(), certificate), 0);
}

TEST(ProxyAuthority, TwoFoldersNeverShareAnAuthority)
{
    const test::AuthorityFolder first;
    const test::AuthorityFolder second;
    const std::optional<ProxyAuthority> a = first.make();
    const std::optional<ProxyAuthority> b = second.make();
    ASSERT_TRUE(a && b);
    EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(a->certificate()),
                  X509_get0_serialNumber(b->certificate())),
        0);
    EXPECT_NE(EVP_PKEY_eq(a->key(), b->key()), 1);
}

TEST(ProxyAuthority, FilesFollowTheSettingsFolder)
{
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    const AuthorityFiles files = authority_files();
    EXPECT_EQ(files.certificate, "/somewhere/config/tamrix/proxy-ca.pem");
    EXPECT_EQ(files.key, "/somewhere/config/tamrix/proxy-ca.key");
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

// A pair that is unsafe, broken or half there is refused with one line that
// names the file and the reason, and left exactly as it is.
TEST(ProxyAuthority, RefusesUnsafeOrBrokenPairs)
{
    const test::AuthorityFolder other;
    ASSERT_TRUE(other.make());

    struct Case {
        const char* name;
        std::function<bool(const test::AuthorityFolder&)> spoil; // false: cannot be set up here
        std::function<std::string(const AuthorityFiles&)> message;
    };

    const auto key = [](const std::string& reason) {
        return [reason](const AuthorityFiles& files) {
            return "tamrix: the proxy's CA key " + files.key + " " + reason
                + "; interception stays off";
        };
    };
    const auto certificate = [](const std::string& reason) {
        return [reason](const AuthorityFiles& files) {
            return "tamrix: the proxy's CA certificate " + files.certificate + " " + reason
                + "; interception stays off";
        };
    };
    const auto set_mode = [](mode_t mode) {
        return [mode](const test::AuthorityFolder& f) {
            return ::chmod(f.files.key.c_str(), mode) == 0;
        };
    };
    const passwd* nobody = ::getpwnam("nobody");
    const uid_t nobodyId = nobody ? nobody->pw_uid : 65534;

    const Case cases[] = {
        { "key 0644", set_mode(0644), key("is readable by others (mode 0644)") },
        { "key 0640", set_mode(0640), key("is readable by its group (mode 0640)") },
        { "key 0620", set_mode(0620), key("is writable by its group (mode 0620)") },
        { "key 0602", set_mode(0602), key("is writable by others (mode 0602)") },
        { "key of another user",
            [nobodyId](const test::AuthorityFolder& f) {
                return ::chown(f.files.key.c_str(), nobodyId, static_cast<gid_t>(-1)) == 0;
            },
            key("is owned by another user (uid " + std::to_string(nobodyId) + ")") },
        { "key of another pair",
            [&other](const test::AuthorityFolder& f) {
                fs::copy_file(other.files.key, f.files.key, fs::copy_options::overwrite_existing);
                return true;
            },
            [](const AuthorityFiles& files) {
                return "tamrix: the proxy's CA key " + files.key
                    + " does not belong to the certificate " + files.certificate
                    + "; interception stays off";
            } },
        { "key alone",
            [](const test::AuthorityFolder& f) { return fs::remove(f.files.certificate); },
            [](const AuthorityFiles& files) {
                return "tamrix: the proxy's CA key " + files.key + " has no certificate beside it ("
                    + files.certificate
                    + " is missing; remove the key to make a new pair); interception stays off";
            } },
        { "certificate alone",
            [](const test::AuthorityFolder& f) { return fs::remove(f.files.key); },
            [](const AuthorityFiles& files) {
                return "tamrix: the proxy's CA certificate " + files.certificate
                    + " has no key beside it (" + files.key
                    + " is missing; remove the certificate to make a new pair); interception "
                      "stays off";
            } },
        { "garbage key",
            [](const test::AuthorityFolder& f) {
                overwrite(f.files.key, "-----BEGIN PRIVATE KEY-----\nAAAA\n");
                return true;
            },
            key("holds no unencrypted PEM private key") },
        { "garbage certificate",
            [](const test::AuthorityFolder& f) {
                overwrite(f.files.certificate, "not a certificate\n");
                return true;
            },
            certificate("holds no PEM certificate") },
        { "symbolic link as key",
            [](const test::AuthorityFolder& f) {
                fs::rename(f.files.key, f.files.key + ".real");
                fs::create_symlink(f.files.key + ".real", f.files.key);
                return true;
            },
            key("is a symbolic link") },
        { "folder as key",
            [](const test::AuthorityFolder& f) {
                fs::remove(f.files.key);
                return ::mkdir(f.files.key.c_str(), 0700) == 0;
            },
            key("is not a regular file") },
        { "a host's certificate and key in place of the pair",
            [](const test::AuthorityFolder& f) {
                std::string error;
                const std::optional<ProxyAuthority> authority
                    = ProxyAuthority::load(f.files, error);
                if (!authority)
                    return false;
                HostCertificates hosts(*authority);
                const auto leaf = hosts.for_host("leaf.invalid");
                if (!leaf)
                    return false;
                overwrite(f.files.certificate, test::certificate_pem(leaf->certificate.get()));
                overwrite(f.files.key, test::private_key_pem(leaf->key.get()));
                return true;
            },
            certificate("is not a CA certificate") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::AuthorityFolder where;
        ASSERT_TRUE(where.make());
        if (!c.spoil(where)) {
            std::cerr << "skipped: " << c.name << " cannot be set up here\n";
            continue;
        }
        const auto before = folder_state(where.folder);
        std::string error;
        EXPECT_FALSE(ProxyAuthority::load_or_make(where.files, error));
        EXPECT_EQ(error, c.message(where.files));
        // Nothing is left on the thread's OpenSSL error queue for its next TLS call.
        EXPECT_EQ(ERR_peek_error(), 0u);
        EXPECT_EQ(folder_state(where.folder), before);
    }
}

} // namespace
} // namespace tamrix
