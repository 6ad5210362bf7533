// Letter-case-insensitive comparison and hashing of texts, ASCII letters only:
// URLs, hosts, extensions, header names and list entries are compared this way.
#pragma once

#include <cstddef>
#include <string_view>

namespace tamrix {

constexpr char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The value of a hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// True when both texts are equal ignoring the case of ASCII letters; other
// bytes, those above 127 included, must match exactly.
bool equals_ignore_case(std::string_view a, std::string_view b);

// True when text begins with prefix, ignoring the case of ASCII letters.
bool starts_with_ignore_case(std::string_view text, std::string_view prefix);

// A hash that agrees with equals_ignore_case: equal texts hash alike.
std::size_t hash_ignore_case(std::string_view text);

} // namespace tamrix
