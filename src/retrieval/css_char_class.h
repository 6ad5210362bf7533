// The byte classes of the style sheet scanner: one table lookup tells which
// of the characters that move a token boundary a byte is. Bytes from 0x80 up
// are parts of UTF-8 sequences, which CSS reads as name characters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tamrix {

inline constexpr std::uint8_t CSS_BLANK = 0x01; // space, tab and the newlines
inline constexpr std::uint8_t CSS_NEWLINE = 0x02; // LF, CR, FF
// Continues a name: letters, digits, '-', '_', NUL, non-ASCII.
inline constexpr std::uint8_t CSS_NAME = 0x04;
inline constexpr std::uint8_t CSS_HEX = 0x08;
inline constexpr std::uint8_t CSS_URL_STOP = 0x10; // not a plain character of an unquoted URL
inline constexpr std::uint8_t CSS_STRING_STOP = 0x20; // not a plain character of a string
// May begin "url", "image-set", "-webkit-...", "import".
inline constexpr std::uint8_t CSS_KEY_START = 0x40;

namespace css_detail {

constexpr std::array<std::uint8_t, 256> make_classes()
{
    std::array<std::uint8_t, 256> table {};
    for (int c = 0; c < 256; ++c) {
        std::uint8_t k = 0;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f')
            k |= CSS_BLANK;
        if (c == '\n' || c == '\r' || c == '\f')
            k |= CSS_NEWLINE | CSS_STRING_STOP;
        if (letter || digit || c == '-' || c == '_' || c == 0 || c >= 0x80)
            k |= CSS_NAME;
        if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
            k |= CSS_HEX;
        // NUL is read as U+FFFD, so it is a plain character once replaced.
        if (c < 0x20 || c == 0x7F || c == ' ' || c == '"' || c == '\'' || c == '(' || c == ')'
            || c == '\\')
            k |= CSS_URL_STOP;
        if (c == '"' || c == '\'' || c == '\\' || c == 0)
            k |= CSS_STRING_STOP;
        if (c == 'u' || c == 'U' || c == 'i' || c == 'I' || c == '-')
            k |= CSS_KEY_START;
        table[static_cast<std::size_t>(c)] = k;
    }
    return table;
}

inline constexpr std::array<std::uint8_t, 256> CLASSES = make_classes();

} // namespace css_detail

// The CSS_ flags of byte c.
constexpr std::uint8_t css_class(unsigned char c)
{
    return css_detail::CLASSES[c];
}

} // namespace tamrix
