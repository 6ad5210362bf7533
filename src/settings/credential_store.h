// The credential store: passwords kept out of "TAMRIX.INI", in a file of the
// program's own that only the user can read ($XDG_CONFIG_HOME/tamrix/
// credentials, by default ~/.config/tamrix/credentials; folder 0700, file
// 0600, both created with those modes and written atomically). An entry is
// keyed by the profile's absolute path, the application and the key under
// which the profile would have held the password.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/profile_store.h"

namespace tamrix {

// Where the store lives when nothing else is said.
std::string default_credential_store_path();

class CredentialStore {
public:
    // Reads the store at path (missing: empty). nullopt when it exists but
    // cannot be read, so that a save never drops entries it did not see;
    // *error (when given) then holds the errno value that says why.
    static std::optional<CredentialStore> open(const std::string& path, int* error = nullptr);

    // The password, or "" when there is no entry.
    std::string password(
        std::string_view profile, std::string_view application, std::string_view key) const;

    // Sets the entry; an empty password removes it.
    void set_password(std::string_view profile, std::string_view application, std::string_view key,
        std::string_view password);

    // Removes every entry of the profile's application.
    void forget_application(std::string_view profile, std::string_view application);

    // Creates the folder (0700) when missing and writes the file (0600).
    // False when either fails, with *error (when given) the errno value; the
    // file on disk is then unchanged.
    bool save(int* error = nullptr) const;

    const std::string& path() const { return entries.path(); }

    // The entries as the file holds them; equal texts mean equal stores.
    std::string text() const { return entries.text(); }

private:
    explicit CredentialStore(ProfileStore store)
        : entries(std::move(store))
    { }

    ProfileStore entries;
};

} // namespace tamrix
