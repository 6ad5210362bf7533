// The head of the CSS name being read, lowered: enough to tell whether it is
// one of the few names the style sheet scanner acts on (url, image-set,
// import ...), without keeping a name of any length.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/ascii_case.h"

namespace tamrix {

class CssNameHead {
public:
    // "-webkit-image-set", the longest name that matters.
    static constexpr std::size_t KEPT = 17;

    void clear()
    {
        length = 0;
        tooLong = false;
    }

    // The name cannot be any that matters, whatever follows.
    void spoil() { tooLong = true; }

    void put(unsigned char c)
    {
        if (length < KEPT)
            text[length++] = ascii_lower(static_cast<char>(c));
        else
            tooLong = true;
    }

    // put() for each byte of [from, to): only the head is copied, the rest
    // is counted as too long.
    void put_run(const unsigned char* from, const unsigned char* to)
    {
        const auto size = static_cast<std::size_t>(to - from);
        const std::size_t kept = std::min(size, KEPT - length);
        for (std::size_t at = 0; at < kept; ++at)
            text[length + at] = ascii_lower(static_cast<char>(from[at]));
        length = static_cast<std::uint8_t>(length + kept);
        if (size > kept)
            tooLong = true;
    }

    // True when the whole name is lowerName, compared ignoring ASCII case.
    bool is(std::string_view lowerName) const
    {
        return !tooLong && std::string_view(text, length) == lowerName;
    }

private:
    char text[KEPT] = {};
    std::uint8_t length = 0;
    bool tooLong = false;
};

} // namespace tamrix
