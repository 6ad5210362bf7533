// Reading REXX arguments as numbers: leading white space, an optional sign,
// decimal digits with at most one point, an optional exponent. The number
// ends at the first character that cannot continue it; the rest is ignored,
// and a text without a number reads as 0. Infinities, not-a-numbers and
// hexadecimal forms are not numbers here.
#pragma once

#include <cstddef>

namespace veldrun {

// The decimal number at the start of text, rounded as strtod rounds it (a
// number beyond the range of double reads as an infinity or 0, as there).
// An omitted argument (no text at all) reads as 0.
double read_double(const char* text, std::size_t length);

// The integer at the start of text: white space, an optional sign, decimal
// digits; "2.9" reads as 2. A value beyond int's range is taken as its
// nearest limit. An omitted argument reads as 0.
int read_int(const char* text, std::size_t length);

} // namespace veldrun
