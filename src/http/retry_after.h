// Retry-After (RFC 9110 section 10.2.3): how long a server asks the client to
// wait before its next request, as delta-seconds or as an HTTP date.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>

namespace tamrix {

// Longest wait taken from a server: one asking for more would stall the run.
inline constexpr std::chrono::seconds MAX_RETRY_AFTER { 3600 };

// The wait value asks for, counted from now, at most MAX_RETRY_AFTER.
// Blanks and tabs around the value are allowed. Delta-seconds are decimal
// digits only (no sign, no point); any length, a long one is capped. A date is
// read in the forms and at the positions parse_http_date reads, so to its
// two-second resolution (an odd second reads one earlier); it must begin with
// a letter (the weekday) and name a real day and time, and one that has
// passed gives 0 s. Anything else gives nullopt. Pure; any thread.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value, std::time_t now);

} // namespace tamrix
