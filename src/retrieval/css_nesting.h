// The parentheses and functions open at a point of a style sheet, as far as
// the scanner needs them: how deep, and whether the innermost is image-set(),
// whose strings are references.
#pragma once

#include <cstdint>

namespace tamrix {

class CssNesting {
public:
    // Parentheses nested deeper than this are counted but cannot be
    // image-set() arguments.
    static constexpr std::uint32_t IMAGE_SET_DEPTHS = 64;

    void clear()
    {
        depth = 0;
        imageSetDepths = 0;
    }

    // A '(' or a function; imageSet for image-set( and its prefixed form.
    void open(bool imageSet)
    {
        if (depth == UINT32_MAX)
            return;
        ++depth;
        if (depth < IMAGE_SET_DEPTHS) {
            const std::uint64_t bit = std::uint64_t { 1 } << depth;
            imageSetDepths = imageSet ? (imageSetDepths | bit) : (imageSetDepths & ~bit);
        }
    }

    // A ')'; one with nothing open is ignored.
    void close()
    {
        if (depth == 0)
            return;
        if (depth < IMAGE_SET_DEPTHS)
            imageSetDepths &= ~(std::uint64_t { 1 } << depth);
        --depth;
    }

    bool in_image_set() const
    {
        return depth < IMAGE_SET_DEPTHS && ((imageSetDepths >> depth) & 1) != 0;
    }

private:
    std::uint32_t depth = 0; // open parentheses and functions
    std::uint64_t imageSetDepths = 0; // bit n: the function at depth n is image-set()
};

} // namespace tamrix
