// FNV-1a, 64 bits: a quick key for names, not a secret and not a check
// against anyone; callers catch or accept its rare collisions.
#pragma once

#include <cstdint>
#include <string_view>

namespace tamrix {

constexpr std::uint64_t fnv1a(std::string_view text)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

} // namespace tamrix
