#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <atomic>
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
        return MathFunc(name, strings.size(), strings.empty() ? nullptr : strings.data(), "SESSION",
            &result);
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
        { "fabs", { "nan" }, "nan" },
        { "sqrt", { "-1" }, "-nan" },
    };
    for (const Case& c : cases) {
        Call call(c.arguments);
        EXPECT_EQ(call.run(c.name), 0u) << c.name;
        EXPECT_EQ(call.text(), c.expected) << c.name;
    }
}

// The interpreter's strings carry a length, not a terminator: a digit behind
// the length must not be read.
TEST(MathFunc, ArgumentEndsAtItsLength)
{
    std::string text = "49";
    RXSTRING argument { 1, text.data() };
    char buffer[RXAUTOBUFLEN];
    RXSTRING result { sizeof buffer, buffer };
    ASSERT_EQ(MathFunc("sqrt", 1, &argument, "SESSION", &result), 0u);
    EXPECT_EQ(std::string(result.strptr, result.strlength), "2.000000");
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
        0.1234565, 1e15 + 0.3, 9.9999995, 123456.7890125, 999999999999.9999995, 1e12, 1e12 - 0.0000005, 18446744073709.551615, std::numeric_limits<double>::min(),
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
