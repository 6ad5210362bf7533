// The profile file's text form, apart from any file: applications of named
// keys, each key holding a text or a block of bytes, read from and written
// to bytes by pure functions.
//
// One entry per line, in the order of writing:
//   ["Application"]
//   "Key" = "text value"
//   "Key" = hex 16000000
// Names and texts are quoted; a backslash, a quote, bytes below 0x20 and
// 0x7F are written as \\, \", \xHH, so any key and any text (every byte but
// NUL) round-trips exactly. Lines starting with '#' and blank lines are
// ignored; a line that cannot be read is skipped, never fatal.
//
// Reading keeps the values, not the layout: printing what was read gives
// the form print_profile writes (its header comment, one blank around '=',
// upper-case hex, LF line ends), byte for byte the same text when that is
// what was read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrix {

enum class ProfileKind { TEXT, BLOCK };

struct ProfileEntry {
    std::string key;
    ProfileKind kind = ProfileKind::TEXT;
    std::string value;

    bool operator==(const ProfileEntry&) const = default;
};

struct ProfileApplication {
    std::string name;
    std::vector<ProfileEntry> entries; // in the order they were first written

    bool operator==(const ProfileApplication&) const = default;
};

// In the order they were first named.
using ProfileApplications = std::vector<ProfileApplication>;

// The application called name, added at the end when there is none.
ProfileApplication& profile_application(ProfileApplications& applications, std::string_view name);

// Sets the key of the application (added as above). A new key goes at the
// end; an existing one keeps its place and takes the new kind and value.
void put_profile_entry(ProfileApplications& applications, std::string_view application,
    std::string_view key, ProfileKind kind, std::string_view value);

// Reads text into applications, each readable line as put_profile_entry
// would add it: a repeated key keeps its first place and its last value,
// and a repeated application gathers its keys in one. A header names its
// application even when no key follows.
void parse_profile(std::string_view text, ProfileApplications& applications);

// The text of the applications that hold keys, the others left out.
std::string print_profile(const ProfileApplications& applications);

} // namespace tamrix
