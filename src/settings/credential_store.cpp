#include "settings/credential_store.h"

#include <cerrno>

#include "settings/config_folder.h"

namespace tamrix {

namespace {

// The profile's path is the application of the store; its application and
// key make the store's key. Profile applications hold no tab.
std::string entry_key(std::string_view application, std::string_view key)
{
    std::string joined(application);
    joined.push_back('\t');
    joined.append(key);
    return joined;
}

} // namespace

std::string default_credential_store_path()
{
    return config_folder() + "/credentials";
}

std::optional<CredentialStore> CredentialStore::open(const std::string& path, int* error)
{
    std::optional<ProfileStore> store = ProfileStore::open(path, ProfileStore::Open::CREATE, error);
    if (!store)
        return std::nullopt;
    return CredentialStore(std::move(*store));
}

std::string CredentialStore::password(
    std::string_view profile, std::string_view application, std::string_view key) const
{
    return entries.read_text(profile, entry_key(application, key)).value_or(std::string());
}

void CredentialStore::set_password(std::string_view profile, std::string_view application,
    std::string_view key, std::string_view password)
{
    const std::string name = entry_key(application, key);
    if (password.empty())
        entries.write_text(profile, name, std::nullopt);
    else
        entries.write_text(profile, name, password);
}

void CredentialStore::forget_application(std::string_view profile, std::string_view application)
{
    const std::string prefix = entry_key(application, "");
    for (const std::string& key : entries.keys(profile)) {
        if (key.starts_with(prefix))
            entries.write_text(profile, key, std::nullopt);
    }
}

bool CredentialStore::save(int* error) const
{
    const std::string& path = entries.path();
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !make_private_folders(path.substr(0, slash))) {
        if (error)
            *error = errno;
        return false;
    }
    return entries.save(0600, error);
}

} // namespace tamrix
