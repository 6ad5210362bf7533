// A run that mirrors a site into a data folder as a user starts one, and the
// files it left there, for the browser tests that then browse the copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

namespace tamrix::test {

// How long a test's mirror run may take at most.
inline constexpr std::chrono::seconds MIRROR_RUN_LIMIT { 60 };

// Runs from startUrl with flags (DEFAULT_FLAGS and the like) down to depth
// into the data folder data, logging to logFile, and waits for its end:
// a run still going after limit is stopped, and the test fails. Fails the
// test fatally when the run cannot start or does not stop.
void mirror_site(const std::string& startUrl, const std::string& data, const std::string& logFile,
    std::uint32_t flags, std::uint32_t depth, std::chrono::seconds limit);

// Regular files below folder, as paths relative to it.
std::set<std::string> files_below(const std::filesystem::path& folder);

} // namespace tamrix::test
