// The package's functions: 33 rows in a fixed order; a row's position is the
// index that selects its computation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace veldrun {

// A name of at most NAME_KEY_LENGTH characters with its letters A to Z (and
// only those) in lower case, packed into one word, the first character in
// the lowest byte. Two names are equal without regard to letter case exactly
// when their keys are equal.
using NameKey = std::uint64_t;
inline constexpr std::size_t NAME_KEY_LENGTH = 8;

struct FunctionRow {
    std::string_view name; // lower case
    std::uint8_t index;
    std::uint32_t argumentCount;
    NameKey key; // of name, so that a lookup compares one word
};

inline constexpr std::size_t FUNCTION_COUNT = 33;

// Indices with a computation of their own beyond "%lf" of one value.
inline constexpr std::uint8_t FN_FREXP = 11;
inline constexpr std::uint8_t FN_MODF = 15;
inline constexpr std::uint8_t FN_ERF = 22;
inline constexpr std::uint8_t FN_ERFC = 23;
inline constexpr std::uint8_t FN_GAMMA = 24;
inline constexpr std::uint8_t FN_PI = 32;

// The key of a terminated name, read in one pass; none for a name longer
// than NAME_KEY_LENGTH, which no row has.
constexpr std::optional<NameKey> name_key(const char* name)
{
    NameKey key = 0;
    for (std::size_t i = 0; i < NAME_KEY_LENGTH; ++i) {
        char c = name[i];
        if (c == '\0')
            return key;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        key |= NameKey { static_cast<unsigned char>(c) } << (8 * i);
    }
    if (name[NAME_KEY_LENGTH] != '\0')
        return std::nullopt;
    return key;
}

const std::array<FunctionRow, FUNCTION_COUNT>& function_table();

// The row whose name has this key, or null. One hash probe, no walk through
// the table.
const FunctionRow* find_function(NameKey key);

} // namespace veldrun
