#include "settings/profile.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "settings/credential_store.h"
#include "settings/profile_store.h"

namespace tamrix {

namespace {

constexpr std::uint32_t LOG_MAIN_BIT = 1;
constexpr std::string_view APP_PROXY = "Proxy";
constexpr std::string_view APP_OPTIONS = "Options";
constexpr std::string_view APP_URLS = "URLs";
constexpr std::string_view APP_SERVERS = "Servers";
constexpr std::string_view KEY_PASS = "Pass";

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
        | (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::string window_pos_bytes(const WindowPos& pos)
{
    const std::uint32_t words[9] = { pos.fl, static_cast<std::uint32_t>(pos.cy),
        static_cast<std::uint32_t>(pos.cx), static_cast<std::uint32_t>(pos.y),
        static_cast<std::uint32_t>(pos.x), pos.hwndInsertBehind, pos.hwnd, pos.reserved1,
        pos.reserved2 };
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

void load_texts(Settings& settings, const ProfileStore& profile)
{
    for (const TextKey& text : TEXT_KEYS) {
        const std::optional<std::string> value = profile.read_text(text.application, text.key);
        if (value && !value->empty())
            (settings.*(text.field)).set(*value);
        if (text.key == "Host")
            settings.proxyPort = static_cast<std::uint16_t>(profile.read_number("Proxy", "Port", 80));
    }
    if (const auto address = profile.read_text(APP_PROXY, "ListenAddress"); address && !address->empty())
        settings.listenAddress.set(*address);
}

void load_servers(Settings& settings, const ProfileStore& profile,
    const std::optional<CredentialStore>& credentials, const std::string& profileName)
{
    for (const std::string& baseUrl : profile.keys(APP_SERVERS)) {
        const std::optional<std::size_t> size = profile.size(APP_SERVERS, baseUrl);
        if (!size || *size == 0)
            continue;
        std::string block(*size, '\0');
        profile.read_block(APP_SERVERS, baseUrl, block.data(), block.size());
        ServerEntry entry;
        entry.baseUrl = baseUrl;
        const std::size_t userEnd = block.find('\0');
        entry.user = block.substr(0, userEnd);
        std::string password;
        if (userEnd != std::string::npos) {
            const std::string rest = block.substr(userEnd + 1);
            password = rest.substr(0, rest.find('\0'));
        }
        if (password.empty() && credentials)
            password = credentials->password(profileName, APP_SERVERS, baseUrl);
        entry.password = password;
        settings.servers.push_front(std::move(entry));
    }
}

} // namespace

int load_profile(Settings& settings, const ProfileLocation& where)
{
    settings.flags = DEFAULT_FLAGS;
    settings.logMask = DEFAULT_LOG_MASK;
    settings.maxDepth = DEFAULT_MAX_DEPTH;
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
    std::optional<CredentialStore> credentials = CredentialStore::open(credentials_path(where));

    for (const TextKey& text : TEXT_KEYS) {
        const auto value = (settings.*(text.field)).get();
        if (text.key == KEY_PASS)
            profile->write_text(text.application, text.key, std::nullopt);
        else if (value)
            profile->write_text(text.application, text.key, *value);
        else
            profile->write_text(text.application, text.key, std::nullopt);
        if (text.key == "Host")
            profile->write_text("Proxy", "Port", std::to_string(settings.proxyPort.load()));
    }
    const auto listen = settings.listenAddress.get();
    profile->write_text(APP_PROXY, "ListenAddress", listen ? *listen : DEFAULT_LISTEN_ADDRESS);
    if (credentials) {
        const auto pass = settings.proxyPass.get();
        credentials->set_password(profileName, APP_PROXY, KEY_PASS, pass ? *pass : "");
    }

    for (const BlockKey& block : BLOCK_KEYS)
        profile->write_block(APP_OPTIONS, block.key, little_endian((settings.*(block.field)).load()));
    profile->write_block(APP_OPTIONS, "Pos", window_pos_bytes(settings.windowPos));
    profile->write_text(APP_OPTIONS, "Sepa", std::to_string(settings.splitBar));

    for (std::size_t n = 1; n <= URL_HISTORY_SIZE; ++n) {
        if (!settings.urlHistory[n - 1].empty())
            profile->write_text(APP_URLS, std::to_string(n), settings.urlHistory[n - 1]);
    }

    profile->delete_application(APP_SERVERS);
    if (credentials)
        credentials->forget_application(profileName, APP_SERVERS);
    for (const ServerEntry& server : settings.servers) {
        if (!server.baseUrl)
            continue;
        std::string block = server.user.value_or(std::string());
        block.append(3, '\0'); // user, NUL, empty password, NUL, NUL
        profile->write_block(APP_SERVERS, *server.baseUrl, block);
        if (credentials)
            credentials->set_password(
                profileName, APP_SERVERS, *server.baseUrl, server.password.value_or(std::string()));
    }

    if (credentials)
        credentials->save();
    return profile->save() ? PROFILE_OK : PROFILE_UNAVAILABLE;
}

} // namespace tamrix
