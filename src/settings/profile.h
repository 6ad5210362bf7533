// The settings profile: "TAMRIX.INI" in the current folder, read once at
// start-up and written once at exit. Passwords never go into it: they live
// in the credential store, keyed by the profile's absolute path.
#pragma once

#include <cstdint>
#include <string>

#include "settings/settings.h"

namespace tamrix {

inline constexpr const char* PROFILE_FILE = "TAMRIX.INI";
inline constexpr int PROFILE_OK = 0;
inline constexpr int PROFILE_UNAVAILABLE = 1;

// Where the profile and the credential store are; tests name their own.
struct ProfileLocation {
    std::string profile = PROFILE_FILE;
    std::string credentials; // empty: default_credential_store_path()
};

// Fills settings (all zero but for what a dialog never sets) from the
// profile: flags 22, logMask 7, maxDepth 1 and connections
// DEFAULT_CONNECTIONS first; then, if the file can be opened, every stored
// field, LOG_MAIN forced on, a connections value outside 1 to MAX_CONNECTIONS
// replaced by the default, interceptHttps, keepAlive and continueRuns on only
// for the text "1", waitMillis from the seconds text of "Options" "Wait" (0
// when missing or refused by parse_wait_seconds), passwords from the
// credential store where the profile holds none.
// Returns PROFILE_OK, or PROFILE_UNAVAILABLE when there is no readable profile
// (nothing is created; proxyPort and splitBar then stay 0).
int load_profile(Settings& settings, const ProfileLocation& where = {});

// Writes every stored field to the profile (created when missing), keys of
// unset texts deleted, the "Servers" application rewritten as a whole, and the
// passwords to the credential store ("Proxy" "Pass" deleted, server blocks
// with an empty password). Returns PROFILE_OK, or PROFILE_UNAVAILABLE when the
// profile cannot be read or written (it is then unchanged).
int save_profile(const Settings& settings, const ProfileLocation& where = {});

} // namespace tamrix
