// Reading a decimal number at the start of a text the way the C library's
// text-to-number conversions do, shared by the port, status and length fields.
#pragma once

#include <cstdint>
#include <string_view>

namespace tamrix {

struct LeadingDecimal {
    bool negative = false;
    std::uint64_t magnitude = 0; // at most the limit given
    bool overflow = false; // the digits stood for more than the limit
};

// Skips white space, reads an optional sign and the digits up to the first
// other character; no digits give 0. The callers decide what a sign and an
// overflow mean for their type.
LeadingDecimal read_leading_decimal(std::string_view text, std::uint64_t limit);

} // namespace tamrix
