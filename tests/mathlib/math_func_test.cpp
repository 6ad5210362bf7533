#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "veldrun.h"

namespace {

// A call as the interpreter makes it: argument strings that need not end in
// NUL (an omitted one has no pointer), and a 256-byte result buffer.
class Call {
public:
    explicit Call(std::vector<std::optional<std::string>> arguments)
        : texts(std::move(arguments))
    {
        for (auto& text : texts) {
            RXSTRING argument {};
            if (text) {
                argument.strptr = text->data();
                argument.strlength = text->size();
            }
            strings.push_back(argument);
        }
        result.strptr = buffer;
        result.strlength = sizeof buffer;
    }

    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    Call(Call&&) = delete;
    Call& operator=(Call&&) = delete;

    ~Call()
    {
        if (result.strptr != buffer)
            RexxFreeMemory(result.strptr);
    }

    APIRET run(const char* name)
    {
        return MathFunc(
            name, strings.size(), strings.empty() ? nullptr : strings.data(), "SESSION", &result);
    }

    std::string text() const { return std::string(result.strptr, result.strlength); }

    bool in_own_buffer() const { return result.strptr == buffer; }

    ULONG length() const { return result.strlength; }

private:
    std::vector<std::optional<std::string>> texts;
    std::vector<RXSTRING> strings;
    char buffer[RXAUTOBUFLEN];
    RXSTRING result {};
};

std::string printf_lf(double value)
{
    char text[400];
    std::snprintf(text, sizeof text, "%lf", value);
    return text;
}

struct Case {
    const char* name;
    std::vector<std::optional<std::string>> arguments;
    const char* expected;
};

TEST(MathFunc, ResultsAsText)
{
    const Case cases[] = {
        { "sqrt", { "2" }, "1.414214" },
        { "SQRT", { "2" }, "1.414214" },
        { "atan2", { "1", "0" }, "1.570796" },
        { "jn", { "1.5", "2" }, "0.232088" },
        { "yn", { "1", "2" }, "-1.650683" },
        { "ldexp", { "3", "2.9" }, "12.000000" },
        { "frexp", { "8" }, "0.500000 4" },
        { "frexp", { "-0.375" }, "-0.750000 -1" },
        { "modf", { "-3.25" }, "-0.250000 -3.000000" },
        { "pi", {}, "3.141593" },
        { "sqrt", { "1E3" }, "31.622777" },
        { "sqrt", { "abc" }, "0.000000" },
        { "sqrt", { " \t4" }, "2.000000" },
        { "sqrt", { "" }, "0.000000" },
        { "atan2", { std::nullopt, "1" }, "0.000000" },
        { "ldexp", { "1", "99999999999" }, "inf" }, // the count saturates at int's limit
        { "ldexp", { "1", "-99999999999" }, "0.000000" },
        { "exp", { "1000" }, "inf" },
        { "log", { "0" }, "-inf" },
        { "sin", { "-1e-7" }, "-0.000000" },
        { "acos", { "2" }, "nan" },
        { "sqrt", { "-1" }, "-nan" },
    };
    for (const Case& c : cases) {
        Call call(c.arguments);
        EXPECT_EQ(call.run(c.name), 0u) << c.name;
        EXPECT_EQ(call.text(), c.expected) << c.name;
    }
}

// The interpreter's strings carry a length, not a terminator: nothing behind
// the length is read, not even what would continue the number.
TEST(MathFunc, ArgumentEndsAtItsLength)
{
    struct Cut {
        const char* text;
        std::size_t length;
        const char* expected; // ldexp(text, 0)
    };

    const Cut cases[] = {
        { "49", 1, "4.000000" },
        { "1e5", 2, "1.000000" },
        { "1e+5", 3, "1.000000" },
        { "2.5", 2, "2.000000" },
        { "-3", 1, "0.000000" },
        { "0x10", 1, "0.000000" },
        { "7", 0, "0.000000" },
    };
    for (const Cut& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        std::string zero = "0";
        RXSTRING arguments[] = { { c.length, text.data() }, { zero.size(), zero.data() } };
        char buffer[RXAUTOBUFLEN];
        RXSTRING result { sizeof buffer, buffer };
        ASSERT_EQ(MathFunc("ldexp", 2, arguments, "SESSION", &result), 0u);
        EXPECT_EQ(std::string(result.strptr, result.strlength), c.expected);
    }
}

// Only decimal numbers are read: what the C library would also take as an
// infinity, a not-a-number or a hexadecimal number reads as 0, or as the
// decimal digits in front of it. (The interpreter's own run covers the full
// table; these are the texts a REXX literal cannot easily carry.)
TEST(MathFunc, ArgumentsAreDecimalOnly)
{
    const std::string longZeros = "0." + std::string(80, '0') + "1e84";
    const Case cases[] = {
        { "ldexp", { "inf", "0" }, "0.000000" },
        { "ldexp", { "-Infinity", "0" }, "0.000000" },
        { "ldexp", { "nan(0x1)", "0" }, "0.000000" },
        { "ldexp", { "0x1p4", "0" }, "0.000000" },
        { "ldexp", { "\v\f\r\n 7", "0" }, "7.000000" },
        { "ldexp", { "- 7", "0" }, "0.000000" },
        { "ldexp", { ".", "0" }, "0.000000" },
        { "ldexp", { "1e+", "0" }, "1.000000" },
        { "ldexp", { "1e400", "0" }, "inf" },
        { "ldexp", { "1e99999999999999999999", "0" }, "inf" },
        { "ldexp", { "1e-99999999999999999999", "0" }, "0.000000" },
        { "ldexp", { longZeros, "0" }, "1000.000000" },
        { "ldexp", { "3", "0x10" }, "3.000000" },
        { "ldexp", { "3", " -1x" }, "1.500000" },
        { "ldexp", { "3", "+1" }, "6.000000" },
        { "ldexp", { "3", "-" }, "3.000000" },
        { "fabs", { "nan" }, "0.000000" },
        { "sqrt", { "0x10" }, "0.000000" },
        { "sqrt", { "inf" }, "0.000000" },
        { "sqrt", { "16inf" }, "4.000000" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0].value_or("(omitted)"));
        Call call(c.arguments);
        ASSERT_EQ(call.run(c.name), 0u);
        EXPECT_EQ(call.text(), c.expected);
    }
}

// A decimal text reads as strtod reads it, to the last bit, whichever way it
// is read: ldexp by the right power of two turns the 53 bits of the value
// into integral digits that "%lf" shows whole.
TEST(MathFunc, DecimalsRoundAsStrtodDoes)
{
    std::mt19937_64 random(20261217);
    std::uniform_int_distribution<int> digitCount(1, 22);
    std::uniform_int_distribution<int> digit(0, 9);
    std::uniform_int_distribution<int> exponent(-40, 40);
    std::uniform_int_distribution<int> coin(0, 3);
    int mismatches = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text = coin(random) == 0 ? "-" : "";
        const int digits = digitCount(random);
        const int point = std::uniform_int_distribution<int>(0, digits)(random);
        for (int d = 0; d < digits; ++d) {
            if (d == point)
                text += '.';
            text += static_cast<char>('0' + digit(random));
        }
        if (coin(random) != 0)
            text += (coin(random) == 0 ? "E" : "e") + std::to_string(exponent(random));
        const double value = std::strtod(text.c_str(), nullptr);
        if (value == 0.0 || !std::isnormal(value))
            continue;
        const int shift = 52 - std::ilogb(value);
        Call call({ text, std::to_string(shift) });
        ASSERT_EQ(call.run("ldexp"), 0u);
        if (call.text() != printf_lf(std::ldexp(value, shift)) && ++mismatches <= 5)
            ADD_FAILURE() << text << ": " << call.text()
                          << " != " << printf_lf(std::ldexp(value, shift));
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(MathFunc, IncorrectCallsLeaveTheResultAlone)
{
    const Case cases[] = {
        { "pi", { "1" }, nullptr },
        { "sqrt", { "1", "2" }, nullptr },
        { "sqrt", {}, nullptr },
        { "erf", { "1" }, nullptr },
        { "erfc", { "1" }, nullptr },
        { "gamma", { "1" }, nullptr },
        { "cbrt", { "8" }, nullptr },
        { "sqrt ", { "4" }, nullptr },
        { "", {}, nullptr },
    };
    for (const Case& c : cases) {
        Call call(c.arguments);
        EXPECT_EQ(call.run(c.name), 40u) << c.name;
        EXPECT_TRUE(call.in_own_buffer()) << c.name;
        EXPECT_EQ(call.length(), ULONG { RXAUTOBUFLEN }) << c.name;
    }
    // A count that misses the cache's row must not be answered from it.
    Call first({ "4" });
    ASSERT_EQ(first.run("sqrt"), 0u);
    Call second({ "4", "1" });
    EXPECT_EQ(second.run("sqrt"), 40u);
}

// Every name is found in any letter case and only with its own count; names
// that differ in a letter, a length or a character that only looks like a
// case change are not found.
TEST(MathFunc, NamesAreFoundInAnyCase)
{
    const char* const names[] = { "acos", "asin", "atan", "atan2", "ceil", "cos", "cosh", "exp",
        "fabs", "floor", "fmod", "frexp", "ldexp", "log", "log10", "modf", "pow", "sin", "sinh",
        "sqrt", "tan", "tanh", "hypot", "j0", "j1", "jn", "y0", "y1", "yn", "pi" };
    const std::vector<std::optional<std::string>> twoArguments = { "1", "1" };
    for (const std::string name : names) {
        std::string upper = name;
        std::string mixed = name;
        for (std::size_t i = 0; i < name.size(); ++i) {
            upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
            if (i % 2 == 0)
                mixed[i] = upper[i];
        }
        for (const std::string& spelling : { name, upper, mixed }) {
            SCOPED_TRACE(spelling);
            // The count is found by trying: one of 0, 1 and 2 succeeds, the others fail.
            int successes = 0;
            for (std::size_t count = 0; count <= 3; ++count) {
                Call call(std::vector<std::optional<std::string>>(count, std::string("0.5")));
                const APIRET code = call.run(spelling.c_str());
                EXPECT_TRUE(code == 0 || code == 40) << code;
                successes += code == 0 ? 1 : 0;
            }
            EXPECT_EQ(successes, 1);
        }
    }
    const char* const strangers[] = { "sqr", "sqrtt", "qsrt", "acos2", "log1", "log100", "p", "pix",
        "i", "atan22", "log10log10", "LOG\x11\x10", "SQR\x14", "\xd3QRT", "s\xf1rt", "sqrt\n",
        " sqrt", "COS@", "`cos", "j2", "y" };
    for (const char* name : strangers) {
        SCOPED_TRACE(name);
        for (std::size_t count = 0; count <= 2; ++count) {
            Call call(std::vector<std::optional<std::string>>(count, std::string("0.5")));
            EXPECT_EQ(call.run(name), 40u);
        }
    }
}

// Results longer than the interpreter's buffer go into memory of its own.
TEST(MathFunc, LongResultsAreWhole)
{
    Call call({ "700" });
    ASSERT_EQ(call.run("exp"), 0u);
    EXPECT_FALSE(call.in_own_buffer());
    EXPECT_EQ(call.text(), printf_lf(std::exp(700.0)));
    EXPECT_EQ(call.length(), 312u);

    Call longest({ "1.7976931348623157e308" });
    ASSERT_EQ(longest.run("fabs"), 0u);
    EXPECT_EQ(longest.text(), printf_lf(1.7976931348623157e308));
    EXPECT_EQ(longest.length(), 316u);

    Call both({ "-1.7976931348623157e308" });
    ASSERT_EQ(both.run("modf"), 0u);
    EXPECT_EQ(both.text(), "-0.000000 " + printf_lf(-1.7976931348623157e308));
}

// The result text is exactly what "%lf" prints, for values of every size.
TEST(MathFunc, TextIsPrintfLf)
{
    std::mt19937_64 random(20261216);
    std::vector<double> values = { 0.0, -0.0, 0.5, 1.5, 2.5, 0.0000005, 0.0000015, -0.0000005,
        0.1234565, 1e15 + 0.3, 9.9999995, 123456.7890125, 999999999999.9999995, 1e12,
        1e12 - 0.0000005, 18446744073709.551615, std::numeric_limits<double>::min(),
        std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() };
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-40, 60);
    for (int i = 0; i < 20000; ++i)
        values.push_back(std::ldexp(mantissa(random), exponent(random)));
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int i = 0; i < 2000; ++i) {
        const std::uint64_t word = bits(random);
        double value = 0;
        std::memcpy(&value, &word, sizeof value);
        if (!std::isnan(value))
            values.push_back(value);
    }
    int mismatches = 0;
    for (const double value : values) {
        char argument[64];
        // Infinities have no text of their own: a decimal beyond range reads as one.
        if (std::isinf(value))
            std::snprintf(argument, sizeof argument, "%s", value > 0 ? "1e999" : "-1e999");
        else
            std::snprintf(argument, sizeof argument, "%.17g", value);
        Call call({ argument, "0" });
        ASSERT_EQ(call.run("ldexp"), 0u);
        if (call.text() != printf_lf(value) && ++mismatches <= 5)
            ADD_FAILURE() << argument << ": " << call.text() << " != " << printf_lf(value);
    }
    EXPECT_EQ(mismatches, 0);
}

// Threads that call different functions at once never get one function's
// result for another's name: the cache is never torn.
TEST(MathFunc, ThreadsShareTheCache)
{
    struct Expected {
        const char* name;
        std::vector<std::optional<std::string>> arguments;
        std::string text;
    };

    const std::vector<Expected> calls = {
        { "sqrt", { "2" }, "1.414214" },
        { "SIN", { "0" }, "0.000000" },
        { "pow", { "2", "10" }, "1024.000000" },
        { "frexp", { "8" }, "0.500000 4" },
        { "pi", {}, "3.141593" },
        { "Exp", { "1" }, "2.718282" },
    };
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3000; ++i) {
                const Expected& c = calls[(t + static_cast<std::size_t>(i)) % calls.size()];
                Call call(c.arguments);
                if (call.run(c.name) != 0 || call.text() != c.text)
                    ++wrong;
                // A name with another row's count must fail, never borrow it.
                Call miscounted({ "1", "2", "3" });
                if (miscounted.run(c.name) != 40)
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(MathLoadFuncs, CapitalNamesAreTheSameEntries)
{
    EXPECT_EQ(reinterpret_cast<void*>(&MATHFUNC), reinterpret_cast<void*>(&MathFunc));
    EXPECT_EQ(reinterpret_cast<void*>(&MATHLOADFUNCS), reinterpret_cast<void*>(&MathLoadFuncs));
    EXPECT_EQ(reinterpret_cast<void*>(&MATHDROPFUNCS), reinterpret_cast<void*>(&MathDropFuncs));
}

} // namespace
