#include "arguments.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace veldrun {

namespace {

// REXX strings carry a length, not a terminator: strtod gets a terminated
// copy, on the stack when it is short.
class TerminatedText {
public:
    TerminatedText(const char* text, std::size_t length)
    {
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
constexpr int EXACT_POWER_LIMIT = 22;
constexpr std::uint64_t EXACT_MANTISSA_LIMIT = std::uint64_t { 1 } << 53;
// More significant digits than this may not fit the 64-bit mantissa.
constexpr int MANTISSA_DIGIT_LIMIT = 19;
// Far beyond any double; keeps the exponent's sum from overflowing.
constexpr int EXPONENT_LIMIT = 100000;

bool is_c_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The decimal number at the start of a text: where it lies, and its value
// as an integer mantissa times a power of ten when the mantissa fits.
struct DecimalNumber {
    const char* begin = nullptr; // the sign, or the first digit or point
    const char* end = nullptr; // equal to begin when there is no number
    bool negative = false;
    std::uint64_t mantissa = 0;
    bool mantissaWhole = true; // false when digits did not fit
    int exponent = 0;
};

// The grammar: white space, an optional sign, digits with at most one point
// (at least one digit, before or after it), then optionally e or E, an
// optional sign and at least one digit. The number ends at the first
// character that cannot continue it; "inf", "nan" and "0x" forms are not
// numbers here, so "0x10" reads as its "0".
DecimalNumber scan_decimal(const char* p, const char* const end)
{
    DecimalNumber number;
    while (p < end && is_c_space(*p))
        ++p;
    number.begin = p;
    number.end = p;
    if (p < end && (*p == '+' || *p == '-'))
        number.negative = *p++ == '-';
    int significant = 0;
    bool anyDigit = false;
    int decimals = 0;
    bool point = false;
    for (; p < end; ++p) {
        if (is_digit(*p)) {
            anyDigit = true;
            if (point && decimals < EXPONENT_LIMIT)
                ++decimals;
            if (number.mantissa == 0 && *p == '0')
                continue; // a leading zero adds no significant digit
            if (++significant > MANTISSA_DIGIT_LIMIT) {
                number.mantissaWhole = false; // strtod's to read, then
                continue;
            }
            number.mantissa = number.mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!anyDigit)
        return number; // a lone sign or point is no number
    number.end = p;
    int written = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        bool negativeExponent = false;
        if (q < end && (*q == '+' || *q == '-'))
            negativeExponent = *q++ == '-';
        if (q < end && is_digit(*q)) {
            for (; q < end && is_digit(*q); ++q) {
                if (written < EXPONENT_LIMIT)
                    written = written * 10 + (*q - '0');
            }
            number.end = q;
            written = negativeExponent ? -written : written;
        }
    }
    number.exponent = written - decimals;
    return number;
}

// The value without strtod where that is exact: a mantissa of at most 2^53
// and a power of ten of at most 10^22 are exact doubles, so one
// multiplication or division rounds as strtod does.
std::optional<double> exact_value(const DecimalNumber& number)
{
    if (!number.mantissaWhole || number.mantissa > EXACT_MANTISSA_LIMIT)
        return std::nullopt;
    double value = 0.0;
    if (number.mantissa == 0)
        value = 0.0;
    else if (number.exponent >= 0 && number.exponent <= EXACT_POWER_LIMIT)
        value = static_cast<double>(number.mantissa) * POWERS_OF_TEN[number.exponent];
    else if (number.exponent < 0 && number.exponent >= -EXACT_POWER_LIMIT)
        value = static_cast<double>(number.mantissa) / POWERS_OF_TEN[-number.exponent];
    else
        return std::nullopt;
    return number.negative ? -value : value;
}

} // namespace

double read_double(const char* text, std::size_t length)
{
    if (!text)
        return 0.0;
    const DecimalNumber number = scan_decimal(text, text + length);
    if (number.begin == number.end)
        return 0.0;
    if (const std::optional<double> exact = exact_value(number))
        return *exact;
    // The span holds the decimal number and nothing else, so strtod reads
    // all of it and no form of its own beyond it.
    const TerminatedText span(number.begin, static_cast<std::size_t>(number.end - number.begin));
    return std::strtod(span.c_str(), nullptr);
}

int read_int(const char* text, std::size_t length)
{
    if (!text)
        return 0;
    const char* p = text;
    const char* const end = text + length;
    while (p < end && is_c_space(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    // Counted towards the limit of the sign, so INT_MIN is reached exactly.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long value = 0;
    for (; p < end && is_digit(*p); ++p) {
        value = value * 10 + (*p - '0');
        if (value > limit)
            value = limit; // saturates, and further digits keep it there
    }
    return static_cast<int>(negative ? -value : value);
}

} // namespace veldrun
