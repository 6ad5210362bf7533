// Chromium as a real browser for proxy tests: run headless in a process group
// of its own with a private profile folder, bounded in time, and never left
// behind.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tamrix::test {

inline constexpr const char* CHROMIUM_PROGRAM = "/usr/bin/chromium";

// How long one browser run of a test may take at most.
inline constexpr std::chrono::seconds BROWSER_LIMIT { 90 };

struct BrowserRun {
    bool started = false; // the program could be run at all
    bool timedOut = false;
    int exitCode = -1; // -1: ended by a signal, or timed out
    std::string output; // standard output (what --dump-dom prints)
    std::string errors; // standard error
};

// Runs CHROMIUM_PROGRAM --headless --no-sandbox with arguments, a profile
// folder and HOME inside folder, and its output in files there. When limit
// passes first, or whenever the run ends, the whole process group is killed.
BrowserRun run_headless_chromium(const std::vector<std::string>& arguments,
    const std::filesystem::path& folder, std::chrono::seconds limit);

// The base64 SHA-256 of the public key of the PEM certificate in file, as
// --ignore-certificate-errors-spki-list takes it; empty when openssl fails.
std::string certificate_spki_hash(const std::string& file);

} // namespace tamrix::test
