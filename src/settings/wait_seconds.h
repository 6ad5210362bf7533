// The wait between requests to one server as the user writes it: seconds with
// up to three decimals ("0.2", "1", "2.5"), 0 for no wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamrix {

// Longest wait accepted; more than an hour between requests is a typing slip.
inline constexpr std::chrono::seconds MAX_WAIT_SECONDS { 3600 };

// The wait text gives, in milliseconds; 0 ms turns the wait off. Accepted are
// decimal digits, optionally followed by '.' and one to three more digits, at
// most MAX_WAIT_SECONDS. Everything else gives nullopt: an empty text, "-", a
// sign, blanks, a comma, ".5" or "2." (no digit on one side of the point), a
// fourth decimal (a finer wait than a millisecond would be silently rounded).
// Pure; any thread.
std::optional<std::chrono::milliseconds> parse_wait_seconds(std::string_view text);

// A wait in milliseconds as the profile holds it and the Options page shows
// it: whole seconds, then up to three decimals without trailing zeros ("0",
// "0.2", "1.25", "3600"). parse_wait_seconds reads it back to the same value
// for any wait up to MAX_WAIT_SECONDS.
std::string wait_seconds_text(std::uint32_t waitMillis);

} // namespace tamrix
