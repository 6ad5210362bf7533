// The REXX entry points: MathLoadFuncs, MathDropFuncs and MathFunc, and the
// same three under their names in capitals.
#include "veldrun.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "arguments.h"
#include "function_cache.h"
#include "function_table.h"
#include "result_text.h"

namespace veldrun {

namespace {

constexpr const char* LIBRARY_NAME = "VELDRUN";
constexpr const char* FUNCTION_ENTRY = "MathFunc";
constexpr APIRET CALL_OK = 0;
constexpr APIRET INCORRECT_CALL = 40;
constexpr double PI = 3.1415926575;

FunctionCache lastFunction;

const FunctionRow* look_up(const char* name, ULONG argc)
{
    if (argc > UINT32_MAX)
        return nullptr;
    const std::optional<NameKey> key = name_key(name);
    if (!key)
        return nullptr; // longer than any name of the table
    const auto count = static_cast<std::uint32_t>(argc);
    if (const FunctionRow* row = lastFunction.hit(*key, count))
        return row;
    const FunctionRow* row = find_function(*key);
    if (!row || row->argumentCount != count)
        return nullptr;
    lastFunction.remember(row);
    return row;
}

double argument_double(const RXSTRING& argument)
{
    return read_double(argument.strptr, argument.strptr ? argument.strlength : 0);
}

int argument_int(const RXSTRING& argument)
{
    return read_int(argument.strptr, argument.strptr ? argument.strlength : 0);
}

// The value of a one-value function, or nothing for the ones never computed.
std::optional<double> compute(std::uint8_t index, double a, double b, int n)
{
    switch (index) {
    case 0:
        return std::acos(a);
    case 1:
        return std::asin(a);
    case 2:
        return std::atan(a);
    case 3:
        return std::atan2(a, b);
    case 4:
        return std::ceil(a);
    case 5:
        return std::cos(a);
    case 6:
        return std::cosh(a);
    case 7:
        return std::exp(a);
    case 8:
        return std::fabs(a);
    case 9:
        return std::floor(a);
    case 10:
        return std::fmod(a, b);
    case 12:
        return std::ldexp(a, n);
    case 13:
        return std::log(a);
    case 14:
        return std::log10(a);
    case 16:
        return std::pow(a, b);
    case 17:
        return std::sin(a);
    case 18:
        return std::sinh(a);
    case 19:
        return std::sqrt(a);
    case 20:
        return std::tan(a);
    case 21:
        return std::tanh(a);
    case 25:
        return std::hypot(a, b);
    case 26:
        return ::j0(a);
    case 27:
        return ::j1(a);
    case 28:
        return ::jn(n, a);
    case 29:
        return ::y0(a);
    case 30:
        return ::y1(a);
    case 31:
        return ::yn(n, a);
    case FN_PI:
        return PI;
    default:
        return std::nullopt;
    }
}

// Puts text into the interpreter's result buffer, or into memory of the
// interpreter's when it does not fit (the interpreter frees that).
bool set_result(PRXSTRING result, const char* text, std::size_t length)
{
    if (!result->strptr || result->strlength < length) {
        auto* memory = static_cast<char*>(RexxAllocateMemory(length + 1));
        if (!memory)
            return false;
        result->strptr = memory;
    }
    std::memcpy(result->strptr, text, length);
    result->strlength = length;
    return true;
}

void empty_result(PRXSTRING result)
{
    if (result)
        result->strlength = 0;
}

} // namespace

} // namespace veldrun

extern "C" {

APIRET APIENTRY MathLoadFuncs(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING result)
{
    using namespace veldrun;
    empty_result(result);
    RexxRegisterFunctionDll("MathLoadFuncs", LIBRARY_NAME, "MathLoadFuncs");
    RexxRegisterFunctionDll("MathDropFuncs", LIBRARY_NAME, "MathDropFuncs");
    for (const FunctionRow& row : function_table()) {
        const std::string name(row.name);
        RexxRegisterFunctionDll(name.c_str(), LIBRARY_NAME, FUNCTION_ENTRY);
    }
    return CALL_OK;
}

APIRET APIENTRY MathDropFuncs(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING result)
{
    using namespace veldrun;
    empty_result(result);
    RexxDeregisterFunction("MathLoadFuncs");
    RexxDeregisterFunction("MathDropFuncs");
    for (const FunctionRow& row : function_table()) {
        const std::string name(row.name);
        RexxDeregisterFunction(name.c_str());
    }
    return CALL_OK;
}

APIRET APIENTRY MathFunc(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result)
{
    using namespace veldrun;
    if (!name || !result)
        return INCORRECT_CALL;
    const FunctionRow* row = look_up(name, argc);
    if (!row || (argc > 0 && !argv))
        return INCORRECT_CALL;
    const std::uint8_t index = row->index;
    if (index == FN_ERF || index == FN_ERFC || index == FN_GAMMA)
        return INCORRECT_CALL;

    const double a = argc >= 1 ? argument_double(argv[0]) : 0.0;
    double b = 0.0;
    int n = 0;
    if (argc == 2) {
        b = argument_double(argv[1]);
        n = argument_int(argv[1]);
    }

    char text[MAX_RESULT_TEXT];
    char* end = text;
    if (index == FN_FREXP) {
        int exponent = 0;
        const double mantissa = std::frexp(a, &exponent);
        end = append_fixed(end, mantissa);
        *end++ = ' ';
        end = append_int(end, exponent);
    } else if (index == FN_MODF) {
        double integral = 0.0;
        const double fraction = std::modf(a, &integral);
        end = append_fixed(end, fraction);
        *end++ = ' ';
        end = append_fixed(end, integral);
    } else {
        const std::optional<double> value = compute(index, a, b, n);
        if (!value)
            return INCORRECT_CALL;
        end = append_fixed(end, *value);
    }
    if (!set_result(result, text, static_cast<std::size_t>(end - text)))
        return INCORRECT_CALL;
    return CALL_OK;
}

APIRET APIENTRY MATHLOADFUNCS(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING)
    __attribute__((alias("MathLoadFuncs")));
APIRET APIENTRY MATHDROPFUNCS(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING)
    __attribute__((alias("MathDropFuncs")));
APIRET APIENTRY MATHFUNC(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING)
    __attribute__((alias("MathFunc")));

} // extern "C"
