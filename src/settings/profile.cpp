#include "settings/profile.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

#include "base/error_text.h"
#include "settings/credential_store.h"
#include "settings/leading_decimal.h"
#include "settings/profile_store.h"
#include "settings/tunnel_ports.h"
#include "settings/wait_seconds.h"

namespace tamrix {

namespace {

constexpr std::uint32_t LOG_MAIN_BIT = 1;
constexpr std::string_view APP_PROXY = "Proxy";
constexpr std::string_view APP_OPTIONS = "Options";
constexpr std::string_view APP_URLS = "URLs";
constexpr std::string_view APP_SERVERS = "Servers";
constexpr std::string_view KEY_PASS = "Pass";
constexpr std::string_view KEY_CONNECTIONS = "Connections";
constexpr std::string_view KEY_INTERCEPT_HTTPS = "InterceptHttps";
constexpr std::string_view KEY_KEEP_ALIVE = "KeepAlive";
constexpr std::string_view KEY_CONTINUE_RUNS = "ContinueRuns";
constexpr std::string_view KEY_WAIT = "Wait";
constexpr unsigned SHARED_FILE_MODE = 0644;
constexpr unsigned PRIVATE_FILE_MODE = 0600;

struct TextKey {
    std::string_view application;
    std::string_view key;
    SharedText Settings::*field;
};

// In the order of writing; "Proxy" "Port" goes between Host and User.
constexpr std::array<TextKey, 8> TEXT_KEYS = { {
    { "Proxy", "Host", &Settings::proxyHost },
    { "Proxy", "User", &Settings::proxyUser },
    { "Proxy", "Pass", &Settings::proxyPass },
    { "Mail", "Address", &Settings::mailAddress },
    { "Paths", "Data", &Settings::dataPath },
    { "Paths", "Log", &Settings::logPath },
    { "Options", "Ext", &Settings::ext },
    { "Options", "ExclExt", &Settings::exclExt },
} };

struct BlockKey {
    std::string_view key;
    std::atomic<std::uint32_t> Settings::*field;
};

constexpr std::array<BlockKey, 5> BLOCK_KEYS = { {
    { "Flags", &Settings::flags },
    { "LogMask", &Settings::logMask },
    { "MaxDepth", &Settings::maxDepth },
    { "MaxSize", &Settings::maxSize },
    { "MaxRetries", &Settings::maxRetries },
} };

std::string absolute(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? path : full.lexically_normal().string();
}

std::string credentials_path(const ProfileLocation& where)
{
    return where.credentials.empty() ? default_credential_store_path() : where.credentials;
}

std::string little_endian(std::uint32_t value)
{
    std::string bytes(4, '\0');
    for (std::size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFFu);
    return bytes;
}

std::uint32_t from_little_endian(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8)
        | (static_cast<std::uint32_t>(bytes[2]) << 16)
        | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::string window_pos_bytes(const WindowPos& pos)
{
    const std::uint32_t words[9]
        = { pos.fl, static_cast<std::uint32_t>(pos.cy), static_cast<std::uint32_t>(pos.cx),
              static_cast<std::uint32_t>(pos.y), static_cast<std::uint32_t>(pos.x),
              pos.hwndInsertBehind, pos.hwnd, pos.reserved1, pos.reserved2 };
    std::string bytes;
    for (const std::uint32_t word : words)
        bytes += little_endian(word);
    return bytes;
}

WindowPos window_pos_from(const unsigned char* bytes)
{
    std::uint32_t words[9];
    for (std::size_t i = 0; i < 9; ++i)
        words[i] = from_little_endian(bytes + 4 * i);
    WindowPos pos;
    pos.fl = words[0];
    pos.cy = static_cast<std::int32_t>(words[1]);
    pos.cx = static_cast<std::int32_t>(words[2]);
    pos.y = static_cast<std::int32_t>(words[3]);
    pos.x = static_cast<std::int32_t>(words[4]);
    pos.hwndInsertBehind = words[5];
    pos.hwnd = words[6];
    pos.reserved1 = words[7];
    pos.reserved2 = words[8];
    return pos;
}

// A server value: the user up to the first NUL, the password behind it up to
// the next NUL (empty without a first NUL).
struct ServerBlock {
    std::string user;
    std::string password;
};

ServerBlock read_server_block(const ProfileStore& profile, std::string_view baseUrl)
{
    const std::optional<std::size_t> size = profile.size(APP_SERVERS, baseUrl);
    std::string block(size.value_or(0), '\0');
    profile.read_block(APP_SERVERS, baseUrl, block.data(), block.size());
    ServerBlock server;
    const std::size_t userEnd = block.find('\0');
    server.user = block.substr(0, userEnd);
    if (userEnd != std::string::npos) {
        const std::string rest = block.substr(userEnd + 1);
        server.password = rest.substr(0, rest.find('\0'));
    }
    return server;
}

void load_texts(Settings& settings, const ProfileStore& profile)
{
    for (const TextKey& text : TEXT_KEYS) {
        const std::optional<std::string> value = profile.read_text(text.application, text.key);
        if (value && !value->empty())
            (settings.*(text.field)).set(*value);
        if (text.key == "Host")
            settings.proxyPort
                = static_cast<std::uint16_t>(profile.read_number("Proxy", "Port", 80));
    }
    if (const auto address = profile.read_text(APP_PROXY, "ListenAddress");
        address && !address->empty())
        settings.listenAddress.set(*address);
    if (const auto ports = profile.read_text(APP_PROXY, "TunnelPorts"); ports && !ports->empty())
        settings.tunnelPorts.set(*ports);
    // Only the exact "1" turns it on: a value that says anything else leaves
    // the proxy's own certificates unused, as the default does.
    settings.interceptHttps = profile.read_text(APP_PROXY, KEY_INTERCEPT_HTTPS) == "1";
}

// "Options" "Connections": decimal text, its leading digits read as "Sepa"
// is. A number the run does not allow (0, past MAX_CONNECTIONS, or no digits
// at all) gives the default rather than a clamped value: the text then does
// not say what was meant, and the next save writes the default back.
std::uint32_t load_connections(const ProfileStore& profile)
{
    const std::optional<std::string> text = profile.read_text(APP_OPTIONS, KEY_CONNECTIONS);
    if (!text)
        return DEFAULT_CONNECTIONS;
    const LeadingDecimal number = read_leading_decimal(*text, UINT32_MAX);
    if (number.negative || number.magnitude == 0 || number.magnitude > MAX_CONNECTIONS)
        return DEFAULT_CONNECTIONS;
    return static_cast<std::uint32_t>(number.magnitude);
}

// "Options" "Wait": seconds as the user writes them. Anything
// parse_wait_seconds refuses gives no wait rather than a guess at what was
// meant, and the next save writes "0" back.
std::uint32_t load_wait(const ProfileStore& profile)
{
    const std::optional<std::string> text = profile.read_text(APP_OPTIONS, KEY_WAIT);
    if (!text)
        return 0;
    const std::optional<std::chrono::milliseconds> wait = parse_wait_seconds(*text);
    return wait ? static_cast<std::uint32_t>(wait->count()) : 0;
}

void load_servers(Settings& settings, const ProfileStore& profile,
    const std::optional<CredentialStore>& credentials, const std::string& profileName)
{
    for (const std::string& baseUrl : profile.keys(APP_SERVERS)) {
        const std::optional<std::size_t> size = profile.size(APP_SERVERS, baseUrl);
        if (!size || *size == 0)
            continue;
        ServerBlock block = read_server_block(profile, baseUrl);
        ServerEntry entry;
        entry.baseUrl = baseUrl;
        entry.user = std::move(block.user);
        std::string password = std::move(block.password);
        if (password.empty() && credentials)
            password = credentials->password(profileName, APP_SERVERS, baseUrl);
        entry.password = password;
        settings.servers.push_front(std::move(entry));
    }
}

// One password of the settings and the place where the profile would hold
// it: "Proxy" "Pass", or "Servers" and the server's base URL.
struct Password {
    std::string_view application;
    std::string key;
    std::string text;
};

struct StoreOutcome {
    std::string path;
    std::optional<CredentialStore> before; // the store as read; nullopt: unreadable
    bool took = false; // it holds every password now
    bool changed = false; // it should have changed
    int error = 0; // why it did not take them
};

// Puts the passwords into the store and saves it; a store that was unchanged
// took them even when it could not be rewritten.
StoreOutcome store_passwords(
    const std::vector<Password>& passwords, const std::string& path, const std::string& profileName)
{
    StoreOutcome outcome;
    outcome.path = path;
    outcome.before = CredentialStore::open(path, &outcome.error);
    if (!outcome.before) {
        outcome.changed = std::any_of(passwords.begin(), passwords.end(),
            [](const Password& password) { return !password.text.empty(); });
        return outcome;
    }
    CredentialStore after = *outcome.before;
    after.forget_application(profileName, APP_SERVERS);
    for (const Password& password : passwords)
        after.set_password(profileName, password.application, password.key, password.text);
    outcome.changed = after.text() != outcome.before->text();
    outcome.took = after.save(&outcome.error) || !outcome.changed;
    return outcome;
}

// The passwords that go into the profile because the store did not take
// them; a server's by its base URL.
struct PasswordsKept {
    std::optional<std::string> proxy;
    std::map<std::string, std::string, std::less<>> servers;
    std::size_t count = 0;
};

// A password the store did not take stays in the profile unless the store
// (unchanged on disk) already gives it back and the profile does not hold it.
PasswordsKept passwords_for_profile(const std::vector<Password>& passwords, const ProfileStore& old,
    const StoreOutcome& store, const std::string& profileName)
{
    PasswordsKept kept;
    for (const Password& password : passwords) {
        if (password.text.empty())
            continue;
        const bool proxy = password.application == APP_PROXY;
        const std::string inProfile = proxy
            ? old.read_text(APP_PROXY, KEY_PASS).value_or(std::string())
            : read_server_block(old, password.key).password;
        const bool inStore = store.before
            && store.before->password(profileName, password.application, password.key)
                == password.text;
        if (inStore && inProfile != password.text)
            continue;
        if (proxy)
            kept.proxy = password.text;
        else
            kept.servers[password.key] = password.text;
        ++kept.count;
    }
    return kept;
}

void report_store_failure(const StoreOutcome& store, std::size_t kept, const std::string& profile)
{
    const std::string reason = error_text(store.error);
    std::string message = std::string("tamrix: cannot ") + (store.before ? "write" : "read")
        + " the credential store " + store.path + ": " + reason;
    if (kept > 0)
        message += "; " + std::to_string(kept) + (kept == 1 ? " password" : " passwords")
            + " kept in " + profile + " instead";
    std::fprintf(stderr, "%s\n", message.c_str());
}

} // namespace

int load_profile(Settings& settings, const ProfileLocation& where)
{
    settings.flags = DEFAULT_FLAGS;
    settings.logMask = DEFAULT_LOG_MASK;
    settings.maxDepth = DEFAULT_MAX_DEPTH;
    // Not among the zero start values: a start without a profile fetches ahead too.
    settings.connections = DEFAULT_CONNECTIONS;
    const std::optional<ProfileStore> profile
        = ProfileStore::open(where.profile, ProfileStore::Open::EXISTING);
    if (!profile)
        return PROFILE_UNAVAILABLE;
    const std::string profileName = absolute(where.profile);
    const std::optional<CredentialStore> credentials
        = CredentialStore::open(credentials_path(where));

    load_texts(settings, *profile);
    if (!settings.proxyPass.is_set() && credentials) {
        const std::string password = credentials->password(profileName, APP_PROXY, KEY_PASS);
        if (!password.empty())
            settings.proxyPass.set(password);
    }
    for (const BlockKey& block : BLOCK_KEYS) {
        unsigned char bytes[4];
        if (profile->read_block(APP_OPTIONS, block.key, bytes, sizeof bytes))
            (settings.*(block.field)) = from_little_endian(bytes);
        if (block.key == "LogMask")
            settings.logMask = settings.logMask | LOG_MAIN_BIT;
    }
    for (std::size_t n = 1; n <= URL_HISTORY_SIZE; ++n) {
        const std::optional<std::string> url = profile->read_text(APP_URLS, std::to_string(n));
        settings.urlHistory[n - 1] = url ? url->substr(0, MAX_URL_LENGTH) : std::string();
    }
    unsigned char pos[sizeof(WindowPos)];
    if (profile->read_block(APP_OPTIONS, "Pos", pos, sizeof pos))
        settings.windowPos = window_pos_from(pos);
    settings.splitBar = profile->read_number(APP_OPTIONS, "Sepa", DEFAULT_SPLIT_BAR);
    settings.connections = load_connections(*profile);
    // As "InterceptHttps": only "1" is on, so an odd value keeps runs on
    // one HTTP/1.0 connection per URL.
    settings.keepAlive = profile->read_text(APP_OPTIONS, KEY_KEEP_ALIVE) == "1";
    settings.continueRuns = profile->read_text(APP_OPTIONS, KEY_CONTINUE_RUNS) == "1";
    settings.waitMillis = load_wait(*profile);
    load_servers(settings, *profile, credentials, profileName);
    return PROFILE_OK;
}

int save_profile(const Settings& settings, const ProfileLocation& where)
{
    std::optional<ProfileStore> profile
        = ProfileStore::open(where.profile, ProfileStore::Open::CREATE);
    if (!profile)
        return PROFILE_UNAVAILABLE;
    const std::string profileName = absolute(where.profile);

    std::vector<Password> passwords;
    const auto proxyPass = settings.proxyPass.get();
    passwords.push_back(
        { APP_PROXY, std::string(KEY_PASS), proxyPass ? *proxyPass : std::string() });
    for (const ServerEntry& server : settings.servers) {
        if (server.baseUrl)
            passwords.push_back(
                { APP_SERVERS, *server.baseUrl, server.password.value_or(std::string()) });
    }
    const StoreOutcome store = store_passwords(passwords, credentials_path(where), profileName);
    // Passwords the store could not take stay in the profile, as older files
    // held them: none is lost at the next start.
    const PasswordsKept kept = store.took
        ? PasswordsKept {}
        : passwords_for_profile(passwords, *profile, store, profileName);

    for (const TextKey& text : TEXT_KEYS) {
        const auto value = (settings.*(text.field)).get();
        if (text.key == KEY_PASS)
            profile->write_text(text.application, text.key, kept.proxy);
        else if (value)
            profile->write_text(text.application, text.key, *value);
        else
            profile->write_text(text.application, text.key, std::nullopt);
        if (text.key == "Host")
            profile->write_text("Proxy", "Port", std::to_string(settings.proxyPort.load()));
    }
    const auto listen = settings.listenAddress.get();
    profile->write_text(APP_PROXY, "ListenAddress", listen ? *listen : DEFAULT_LISTEN_ADDRESS);
    const auto tunnelPorts = settings.tunnelPorts.get();
    profile->write_text(
        APP_PROXY, "TunnelPorts", tunnelPorts ? *tunnelPorts : DEFAULT_TUNNEL_PORTS);
    profile->write_text(APP_PROXY, KEY_INTERCEPT_HTTPS, settings.interceptHttps ? "1" : "0");

    for (const BlockKey& block : BLOCK_KEYS)
        profile->write_block(
            APP_OPTIONS, block.key, little_endian((settings.*(block.field)).load()));
    profile->write_block(APP_OPTIONS, "Pos", window_pos_bytes(settings.windowPos));
    profile->write_text(APP_OPTIONS, "Sepa", std::to_string(settings.splitBar));
    profile->write_text(APP_OPTIONS, KEY_CONNECTIONS, std::to_string(settings.connections.load()));
    profile->write_text(APP_OPTIONS, KEY_KEEP_ALIVE, settings.keepAlive ? "1" : "0");
    profile->write_text(APP_OPTIONS, KEY_CONTINUE_RUNS, settings.continueRuns ? "1" : "0");
    profile->write_text(APP_OPTIONS, KEY_WAIT, wait_seconds_text(settings.waitMillis));

    for (std::size_t n = 1; n <= URL_HISTORY_SIZE; ++n) {
        if (!settings.urlHistory[n - 1].empty())
            profile->write_text(APP_URLS, std::to_string(n), settings.urlHistory[n - 1]);
    }

    profile->delete_application(APP_SERVERS);
    for (const ServerEntry& server : settings.servers) {
        if (!server.baseUrl)
            continue;
        // user, NUL, password (empty unless the store could not take it), NUL, NUL
        std::string block = server.user.value_or(std::string());
        block.push_back('\0');
        if (const auto password = kept.servers.find(*server.baseUrl);
            password != kept.servers.end())
            block.append(password->second);
        block.append(2, '\0');
        profile->write_block(APP_SERVERS, *server.baseUrl, block);
    }

    if (!store.took && (store.changed || kept.count > 0))
        report_store_failure(store, kept.count, where.profile);
    // Clear passwords make the profile as private as the store would be.
    return profile->save(kept.count > 0 ? PRIVATE_FILE_MODE : SHARED_FILE_MODE)
        ? PROFILE_OK
        : PROFILE_UNAVAILABLE;
}

} // namespace tamrix
