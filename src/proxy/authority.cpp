#include "proxy/authority.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/atomic_file.h"
#include "base/error_text.h"
#include "base/unique_fd.h"
#include "proxy/certificate_parts.h"
#include "settings/config_folder.h"

namespace tamrix {

namespace {

constexpr const char* CA_ORGANIZATION = "tamrix local proxy";
constexpr std::size_t COMMON_NAME_LIMIT = 64; // the upper bound X.520 sets
constexpr const char* INTERCEPTION_OFF = "; interception stays off";

std::string key_line(const std::string& path, const std::string& reason)
{
    return "tamrix: the proxy's CA key " + path + " " + reason + INTERCEPTION_OFF;
}

std::string certificate_line(const std::string& path, const std::string& reason)
{
    return "tamrix: the proxy's CA certificate " + path + " " + reason + INTERCEPTION_OFF;
}

std::string mode_text(mode_t mode)
{
    std::array<char, 8> text {};
    std::snprintf(text.data(), text.size(), "%04o", mode & 07777U);
    return text.data();
}

// Why a key file with this mode is refused, or "" when it is private.
std::string open_mode_reason(mode_t mode)
{
    const std::string shown = " (mode " + mode_text(mode) + ")";
    if (mode & S_IROTH)
        return "is readable by others" + shown;
    if (mode & S_IWOTH)
        return "is writable by others" + shown;
    if (mode & S_IRGRP)
        return "is readable by its group" + shown;
    if (mode & S_IWGRP)
        return "is writable by its group" + shown;
    return {};
}

// Bytes a name part of the certificate's subject may hold: printable ASCII,
// so that no user or host name can make the UTF-8 string invalid.
std::string printable(const char* text)
{
    std::string out;
    for (const char* c = text; *c; ++c)
        out.push_back(*c >= 0x20 && *c < 0x7F ? *c : '?');
    return out;
}

// "tamrix proxy CA (user@host, 2026-12-17)": two installations never share
// a subject. A user and host too long for the name's 64 characters are cut.
std::string authority_common_name(std::time_t now)
{
    passwd entry {};
    passwd* user = nullptr;
    std::array<char, 4096> strings {};
    ::getpwuid_r(::geteuid(), &entry, strings.data(), strings.size(), &user);
    std::string who
        = user && user->pw_name ? printable(user->pw_name) : "uid " + std::to_string(::geteuid());
    std::array<char, 256> host {};
    if (::gethostname(host.data(), host.size() - 1) != 0)
        host[0] = '\0';
    who += "@" + printable(host.data());

    std::tm date {};
    ::gmtime_r(&now, &date);
    std::array<char, 16> day {};
    std::strftime(day.data(), day.size(), "%Y-%m-%d", &date);

    const std::string head = "tamrix proxy CA (";
    const std::string tail = std::string(", ") + day.data() + ")";
    const std::size_t room = COMMON_NAME_LIMIT - head.size() - tail.size();
    if (who.size() > room)
        who.resize(room);
    return head + who + tail;
}

bool add_name_entry(X509_NAME* name, const char* field, const std::string& value)
{
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
               reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0)
        == 1;
}

struct MadePair {
    X509Ptr certificate;
    EvpPkeyPtr key;
};

std::optional<MadePair> make_pair()
{
    EvpPkeyPtr key = make_p256_key();
    X509Ptr certificate(X509_new());
    if (!key || !certificate)
        return std::nullopt;
    const std::time_t now = std::time(nullptr);
    X509* made = certificate.get();
    X509_NAME* subject = X509_get_subject_name(made);
    const bool built = set_version_and_validity(made, now - PROXY_CA_BACKDATE_SECONDS,
                           now + static_cast<std::time_t>(PROXY_CA_VALID_DAYS) * 24 * 3600)
        && set_random_serial(made) && add_name_entry(subject, "CN", authority_common_name(now))
        && add_name_entry(subject, "O", CA_ORGANIZATION) && X509_set_issuer_name(made, subject) == 1
        && X509_set_pubkey(made, key.get()) == 1
        && add_extension(made, made, NID_basic_constraints, "critical,CA:TRUE,pathlen:0")
        && add_extension(made, made, NID_key_usage, "critical,keyCertSign,cRLSign")
        && add_extension(made, made, NID_subject_key_identifier, "hash")
        && X509_sign(made, key.get(), EVP_sha256()) > 0;
    if (!built)
        return std::nullopt;
    return MadePair { std::move(certificate), std::move(key) };
}

// The PEM text OpenSSL wrote into a memory BIO (for the key a secure-memory
// one, whose buffer is cleared when it is freed).
std::string_view bio_text(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string_view(data, static_cast<std::size_t>(size)) : std::string_view();
}

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
}

// Each file is written atomically and never replaces one: another start
// may be making the pair at the same moment. The key is 0600 from its
// creation; the certificate is opened up to exactly 0644, whatever the umask.
constexpr AtomicFileOptions KEY_FILE { .mode = 0600, .replace = false };
constexpr AtomicFileOptions CERTIFICATE_FILE { .mode = 0644, .exactMode = true, .replace = false };

bool write_pair(const MadePair& pair, const AuthorityFiles& files, std::string& error)
{
    // The key's PEM lives only in secure memory, cleared when the BIO goes.
    const BioPtr keyText(BIO_new(BIO_s_secmem()));
    const BioPtr certificateText(BIO_new(BIO_s_mem()));
    if (!keyText || !certificateText
        || PEM_write_bio_PKCS8PrivateKey(
               keyText.get(), pair.key.get(), nullptr, nullptr, 0, nullptr, nullptr)
            != 1
        || PEM_write_bio_X509(certificateText.get(), pair.certificate.get()) != 1) {
        ERR_clear_error();
        error
            = std::string("tamrix: cannot make the proxy's CA: OpenSSL failed") + INTERCEPTION_OFF;
        return false;
    }
    if (const int failure = write_file_atomically(files.key, bio_text(keyText.get()), KEY_FILE)) {
        error = key_line(files.key, std::string("cannot be written: ") + error_text(failure));
        return false;
    }
    if (const int failure = write_file_atomically(
            files.certificate, bio_text(certificateText.get()), CERTIFICATE_FILE)) {
        // The key just written is ours and useless alone: it goes, so the
        // next attempt starts afresh instead of meeting half a pair.
        if (failure != EEXIST)
            ::unlink(files.key.c_str());
        error = certificate_line(
            files.certificate, std::string("cannot be written: ") + error_text(failure));
        return false;
    }
    return true;
}

// Reads a whole small file from an open descriptor into the first length
// bytes of buffer; the reason it cannot, or "". The buffer is sized once, so
// no reallocation leaves a copy of a key behind; the caller clears it.
std::string read_small_file(int fd, std::string& buffer, std::size_t& length)
{
    buffer.assign(static_cast<std::size_t>(PROXY_CA_MAX_FILE_BYTES) + 1, '\0');
    length = 0;
    while (length < buffer.size()) {
        const ssize_t got = ::read(fd, buffer.data() + length, buffer.size() - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::string("cannot be read: ") + error_text(errno);
        if (got == 0)
            break;
        length += static_cast<std::size_t>(got);
    }
    if (length > static_cast<std::size_t>(PROXY_CA_MAX_FILE_BYTES))
        return "is too large";
    return {};
}

// No password is ever asked for: an encrypted key is no key of ours.
int no_password(char*, int, int, void*)
{
    return -1;
}

std::optional<X509Ptr> load_certificate(const std::string& path, std::string& error)
{
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));

    struct stat info { };

    if (!file.valid() || ::fstat(file.get(), &info) != 0) {
        error = certificate_line(path, std::string("cannot be read: ") + error_text(errno));
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        error = certificate_line(path, "is not a regular file");
        return std::nullopt;
    }
    std::string bytes;
    std::size_t length = 0;
    if (const std::string reason = read_small_file(file.get(), bytes, length); !reason.empty()) {
        error = certificate_line(path, reason);
        return std::nullopt;
    }
    const BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(length)));
    X509Ptr certificate(
        bio ? PEM_read_bio_X509(bio.get(), nullptr, no_password, nullptr) : nullptr);
    if (!certificate) {
        error = certificate_line(path, "holds no PEM certificate");
        return std::nullopt;
    }
    if (X509_check_ca(certificate.get()) != 1) {
        error = certificate_line(path, "is not a CA certificate");
        return std::nullopt;
    }
    return certificate;
}

std::optional<EvpPkeyPtr> load_key(const std::string& path, std::string& error)
{
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        const int failure = errno;
        error = key_line(path,
            failure == ELOOP ? std::string("is a symbolic link")
                             : std::string("cannot be read: ") + error_text(failure));
        return std::nullopt;
    }

    struct stat info { };

    if (::fstat(file.get(), &info) != 0) {
        error = key_line(path, std::string("cannot be read: ") + error_text(errno));
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        error = key_line(path, "is not a regular file");
        return std::nullopt;
    }
    if (info.st_uid != ::geteuid()) {
        error
            = key_line(path, "is owned by another user (uid " + std::to_string(info.st_uid) + ")");
        return std::nullopt;
    }
    if (const std::string reason = open_mode_reason(info.st_mode); !reason.empty()) {
        error = key_line(path, reason);
        return std::nullopt;
    }
    std::string bytes;
    std::size_t length = 0;
    const std::string reason = read_small_file(file.get(), bytes, length);
    EvpPkeyPtr key;
    if (reason.empty()) {
        const BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(length)));
        if (bio)
            key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, no_password, nullptr));
    }
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (!reason.empty()) {
        error = key_line(path, reason);
        return std::nullopt;
    }
    if (!key) {
        error = key_line(path, "holds no unencrypted PEM private key");
        return std::nullopt;
    }
    return key;
}

bool exists(const std::string& path)
{
    struct stat info { };

    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

} // namespace

AuthorityFiles authority_files()
{
    const std::string folder = config_folder();
    return { folder + "/" + PROXY_CA_CERTIFICATE_NAME, folder + "/" + PROXY_CA_KEY_NAME };
}

std::optional<ProxyAuthority> ProxyAuthority::load(const AuthorityFiles& files, std::string& error)
{
    std::optional<EvpPkeyPtr> key = load_key(files.key, error);
    std::optional<X509Ptr> certificate;
    if (key)
        certificate = load_certificate(files.certificate, error);
    if (certificate && X509_check_private_key(certificate->get(), key->get()) != 1) {
        error = key_line(files.key, "does not belong to the certificate " + files.certificate);
        certificate.reset();
    }
    if (!certificate) {
        // The thread's OpenSSL error queue would mislead its next TLS call.
        ERR_clear_error();
        return std::nullopt;
    }
    return ProxyAuthority(std::move(*certificate), std::move(*key));
}

std::optional<ProxyAuthority> ProxyAuthority::load_or_make(
    const AuthorityFiles& files, std::string& error)
{
    const bool haveKey = exists(files.key);
    const bool haveCertificate = exists(files.certificate);
    if (haveKey && !haveCertificate) {
        error = key_line(files.key,
            "has no certificate beside it (" + files.certificate
                + " is missing; remove the key to make a new pair)");
        return std::nullopt;
    }
    if (haveCertificate && !haveKey) {
        error = certificate_line(files.certificate,
            "has no key beside it (" + files.key
                + " is missing; remove the certificate to make a new pair)");
        return std::nullopt;
    }
    if (!haveKey) {
        const std::string folder = folder_of(files.key);
        if (!make_private_folders(folder)) {
            error = "tamrix: cannot create the folder " + folder + ": " + error_text(errno)
                + INTERCEPTION_OFF;
            return std::nullopt;
        }
        const std::optional<MadePair> pair = make_pair();
        if (!pair) {
            ERR_clear_error();
            error = std::string("tamrix: cannot make the proxy's CA: OpenSSL failed")
                + INTERCEPTION_OFF;
            return std::nullopt;
        }
        // Another start that made the pair at the same moment wins: its
        // files are loaded below like any others.
        if (!write_pair(*pair, files, error) && !(exists(files.key) && exists(files.certificate)))
            return std::nullopt;
    }
    error.clear();
    return load(files, error);
}

} // namespace tamrix
