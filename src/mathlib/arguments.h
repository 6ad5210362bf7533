// Reading REXX arguments as numbers, the way the C library's text
// conversions read them: leading white space, the longest number at the
// start, the rest ignored, 0 for a text without a number.
#pragma once

#include <string_view>

namespace veldrun {

// As strtod. An omitted argument (no text at all) reads as 0.
double read_double(const char* text, std::size_t length);

// As atoi, with a value beyond int's range taken as its nearest limit.
int read_int(const char* text, std::size_t length);

} // namespace veldrun
