// The package's functions: 33 rows in a fixed order; a row's position is the
// index that selects its computation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veldrun {

struct FunctionRow {
    std::string_view name; // lower case
    std::uint8_t index;
    std::uint32_t argumentCount;
};

inline constexpr std::size_t FUNCTION_COUNT = 33;

// Indices with a computation of their own beyond "%lf" of one value.
inline constexpr std::uint8_t FN_FREXP = 11;
inline constexpr std::uint8_t FN_MODF = 15;
inline constexpr std::uint8_t FN_ERF = 22;
inline constexpr std::uint8_t FN_ERFC = 23;
inline constexpr std::uint8_t FN_GAMMA = 24;
inline constexpr std::uint8_t FN_PI = 32;

const std::array<FunctionRow, FUNCTION_COUNT>& function_table();

// The row whose name equals name without regard to the case of A-Z, or null.
const FunctionRow* find_function(std::string_view name);

// Equal without regard to the case of the letters A to Z (and only those).
bool equals_ignoring_letter_case(std::string_view a, std::string_view b);

} // namespace veldrun
