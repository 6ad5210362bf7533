// A browser's HOME whose NSS database trusts one more authority, set up with
// certutil as a user would, so that Chromium accepts what that authority
// issued without any switch that loosens its checks.
#pragma once

#include <filesystem>
#include <string>

namespace tamrix::test {

inline constexpr const char* CERTUTIL_PROGRAM = "/usr/bin/certutil";

// Creates the database <home>/.pki/nssdb (empty password), where Chromium on
// Linux looks for the user's own trust, and adds the PEM certificate in
// certificateFile under nickname as trusted to issue server certificates.
// Returns an empty text, or what failed with certutil's own words; a
// certutil that cannot be run also fails the test.
std::string trust_authority(const std::filesystem::path& home, const std::string& certificateFile,
    const std::string& nickname);

} // namespace tamrix::test
