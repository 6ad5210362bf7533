#include "arguments.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <memory>
#include <optional>

namespace veldrun {

namespace {

// REXX strings carry a length, not a terminator: the conversions get a
// terminated copy, on the stack when it is short.
class TerminatedText {
public:
    TerminatedText(const char* text, std::size_t length)
    {
        if (!text)
            length = 0;
        char* target = small;
        if (length >= sizeof small) {
            large = std::make_unique<char[]>(length + 1);
            target = large.get();
        }
        if (length > 0)
            std::memcpy(target, text, length);
        target[length] = '\0';
        data = target;
    }

    const char* c_str() const { return data; }

private:
    char small[64];
    std::unique_ptr<char[]> large;
    const char* data = small;
};

constexpr double POWERS_OF_TEN[] = { 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22 };
constexpr std::uint64_t EXACT_MANTISSA_LIMIT = std::uint64_t { 1 } << 53;

bool is_c_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The plain decimals REXX programs mostly pass ("2", "-0.5", "  12.25"): at
// most 2^53 as an integer over at most 10^22 are exact doubles, so one
// division rounds as strtod does. Anything else (an exponent, hex, inf, nan,
// more digits) is left to strtod.
std::optional<double> read_plain_decimal(const char* text, std::size_t length)
{
    const char* p = text;
    const char* const end = text + length;
    while (p < end && is_c_space(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    std::uint64_t mantissa = 0;
    int digits = 0;
    int decimals = 0;
    bool point = false;
    for (; p < end; ++p) {
        if (is_digit(*p)) {
            if (++digits > 15)
                return std::nullopt;
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
            decimals += point ? 1 : 0;
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0) {
        // No number at all reads as 0; "0x..", "inf", "nan" and the like are strtod's.
        if (p < end && *p != '\0' && !point)
            return std::nullopt;
        return 0.0;
    }
    // What may still continue the number: an exponent, or hex after "0".
    if (p < end && (*p == 'e' || *p == 'E' || *p == 'x' || *p == 'X'))
        return std::nullopt;
    if (mantissa > EXACT_MANTISSA_LIMIT)
        return std::nullopt;
    const double value = static_cast<double>(mantissa) / POWERS_OF_TEN[decimals];
    return negative ? -value : value;
}

} // namespace

double read_double(const char* text, std::size_t length)
{
    if (!text)
        return 0.0;
    if (const std::optional<double> plain = read_plain_decimal(text, length))
        return *plain;
    const TerminatedText terminated(text, length);
    return std::strtod(terminated.c_str(), nullptr);
}

int read_int(const char* text, std::size_t length)
{
    const TerminatedText terminated(text, length);
    const long value = std::strtol(terminated.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

} // namespace veldrun
