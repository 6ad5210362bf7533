// Results as text, exactly as "%lf" writes them in the C locale (fixed
// notation, six decimals; inf, -inf, nan, -nan), but without going through
// printf, which costs several times more.
#pragma once

#include <cstddef>

namespace veldrun {

// Longest text of one value: 309 integral digits, sign, point, six decimals.
inline constexpr std::size_t MAX_VALUE_TEXT = 317;
// Longest result: two values and a blank.
inline constexpr std::size_t MAX_RESULT_TEXT = 2 * MAX_VALUE_TEXT + 1;

// Writes value as "%lf" would at out (room for MAX_VALUE_TEXT characters);
// returns the end of the text, which is not terminated.
char* append_fixed(char* out, double value);

// Writes number as "%i" would (room for 11 characters); returns the end.
char* append_int(char* out, int number);

} // namespace veldrun
