#include "result_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace veldrun {

namespace {

__extension__ typedef unsigned __int128 Wide;

constexpr std::uint64_t MICRO = 1'000'000;
// Below this size the value in millionths fits 64 bits with room to spare.
constexpr double DIRECT_LIMIT = 1e12;

// Writes the digits of value (at least one) and returns the end.
char* append_digits(char* out, std::uint64_t value)
{
    return std::to_chars(out, out + 20, value).ptr;
}

constexpr int MANTISSA_BITS = 52;
constexpr std::uint64_t MANTISSA_MASK = (std::uint64_t { 1 } << MANTISSA_BITS) - 1;
constexpr int EXPONENT_BIAS_AND_BITS = 1075; // a normal value is mantissa * 2^(exponent - this)

// |value| * 10^6 rounded to the nearest integer, ties to even, computed from
// the exact binary value: what printf's six decimals show. The mantissa and
// the power of two come straight from the value's bits.
std::uint64_t scaled_micro_units(double magnitude)
{
    const auto bits = std::bit_cast<std::uint64_t>(magnitude);
    const auto exponent = static_cast<int>(bits >> MANTISSA_BITS);
    std::uint64_t mantissa = bits & MANTISSA_MASK;
    int shift = EXPONENT_BIAS_AND_BITS - 1; // subnormal: mantissa / 2^1074
    if (exponent != 0) {
        mantissa |= std::uint64_t { 1 } << MANTISSA_BITS;
        shift = EXPONENT_BIAS_AND_BITS - exponent;
    }
    const Wide product = Wide { mantissa } * MICRO;
    if (shift <= 0)
        return static_cast<std::uint64_t>(product << -shift);
    if (shift >= 127)
        return 0; // far below half a millionth
    const Wide quotient = product >> shift;
    const Wide remainder = product & ((Wide { 1 } << shift) - 1);
    const Wide half = Wide { 1 } << (shift - 1);
    const bool up = remainder > half || (remainder == half && (quotient & 1) != 0);
    return static_cast<std::uint64_t>(quotient) + (up ? 1 : 0);
}

} // namespace

char* append_fixed(char* out, double value)
{
    const double magnitude = std::fabs(value);
    if (!(magnitude < DIRECT_LIMIT)) // also inf and nan
        return std::to_chars(out, out + MAX_VALUE_TEXT, value, std::chars_format::fixed, 6).ptr;
    if (std::signbit(value))
        *out++ = '-';
    const std::uint64_t units = magnitude == 0.0 ? 0 : scaled_micro_units(magnitude);
    out = append_digits(out, units / MICRO);
    *out++ = '.';
    std::uint64_t decimals = units % MICRO;
    for (int i = 5; i >= 0; --i) {
        out[i] = static_cast<char>('0' + decimals % 10);
        decimals /= 10;
    }
    return out + 6;
}

char* append_int(char* out, int number)
{
    return std::to_chars(out, out + 11, number).ptr;
}

} // namespace veldrun
