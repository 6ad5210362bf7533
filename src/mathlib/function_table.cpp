#include "function_table.h"

namespace veldrun {

namespace {

constexpr std::array<FunctionRow, FUNCTION_COUNT> TABLE = { {
    { "acos", 0, 1 },
    { "asin", 1, 1 },
    { "atan", 2, 1 },
    { "atan2", 3, 2 },
    { "ceil", 4, 1 },
    { "cos", 5, 1 },
    { "cosh", 6, 1 },
    { "exp", 7, 1 },
    { "fabs", 8, 1 },
    { "floor", 9, 1 },
    { "fmod", 10, 2 },
    { "frexp", 11, 1 },
    { "ldexp", 12, 2 },
    { "log", 13, 1 },
    { "log10", 14, 1 },
    { "modf", 15, 1 },
    { "pow", 16, 2 },
    { "sin", 17, 1 },
    { "sinh", 18, 1 },
    { "sqrt", 19, 1 },
    { "tan", 20, 1 },
    { "tanh", 21, 1 },
    { "erf", 22, 1 },
    { "erfc", 23, 1 },
    { "gamma", 24, 1 },
    { "hypot", 25, 2 },
    { "j0", 26, 1 },
    { "j1", 27, 1 },
    { "jn", 28, 2 },
    { "y0", 29, 1 },
    { "y1", 30, 1 },
    { "yn", 31, 2 },
    { "pi", 32, 0 },
} };

constexpr bool indices_are_positions()
{
    for (std::size_t i = 0; i < TABLE.size(); ++i) {
        if (TABLE[i].index != i)
            return false;
    }
    return true;
}
static_assert(indices_are_positions());

constexpr char fold(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

const std::array<FunctionRow, FUNCTION_COUNT>& function_table()
{
    return TABLE;
}

bool equals_ignoring_letter_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

const FunctionRow* find_function(std::string_view name)
{
    for (const FunctionRow& row : TABLE) {
        if (equals_ignoring_letter_case(row.name, name))
            return &row;
    }
    return nullptr;
}

} // namespace veldrun
