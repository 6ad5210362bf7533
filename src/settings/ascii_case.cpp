#include "settings/ascii_case.h"

#include <cstdint>
#include <cstring>

namespace tamrix {

namespace {

constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

// Lowers the ASCII capitals among eight bytes at once; other bytes stay.
std::uint64_t lower_eight(std::uint64_t bytes)
{
    const std::uint64_t low7 = bytes & ~HIGH_BITS;
    const std::uint64_t atLeastA = low7 + ONES * (0x80 - 'A');
    const std::uint64_t aboveZ = low7 + ONES * (0x80 - 'Z' - 1);
    const std::uint64_t upper = atLeastA & ~aboveZ & ~bytes & HIGH_BITS;
    return bytes | (upper >> 2);
}

std::uint64_t mix(std::uint64_t hash)
{
    // The final mixer of MurmurHash3: every input bit reaches the low bits,
    // which pick the slot of an open-addressing table.
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDULL;
    hash ^= hash >> 33;
    hash *= 0xC4CEB9FE1A85EC53ULL;
    hash ^= hash >> 33;
    return hash;
}

} // namespace

bool equals_ignore_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

bool starts_with_ignore_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size()
        && equals_ignore_case(text.substr(0, prefix.size()), prefix);
}

std::size_t hash_ignore_case(std::string_view text)
{
    static_assert(sizeof(std::size_t) == 8, "64-bit hash");
    // Eight bytes a step: URL sets are large, and the hash runs for every
    // link a page yields.
    std::uint64_t hash = text.size() * 0x9E3779B97F4A7C15ULL;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t bytes = 0;
        std::memcpy(&bytes, text.data() + i, 8);
        hash = (hash ^ lower_eight(bytes)) * 0x9E3779B97F4A7C15ULL;
        hash ^= hash >> 29;
    }
    std::uint64_t rest = 0;
    if (i < text.size())
        std::memcpy(&rest, text.data() + i, text.size() - i);
    hash = (hash ^ lower_eight(rest)) * 0x9E3779B97F4A7C15ULL;
    return mix(hash);
}

} // namespace tamrix
