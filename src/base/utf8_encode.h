// UTF-8 encoding of one code point (RFC 3629), held without allocating.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tamrix {

inline constexpr std::uint32_t UTF8_REPLACEMENT = 0xFFFD;

// The one to four bytes of a code point, walked with a range for.
struct Utf8Bytes {
    std::array<unsigned char, 4> bytes {};
    std::size_t size = 0;

    const unsigned char* begin() const { return bytes.data(); }

    const unsigned char* end() const { return bytes.data() + size; }
};

// The UTF-8 form of codePoint. One that is no Unicode scalar value (a
// surrogate, or past U+10FFFF) has no UTF-8 form and comes out as U+FFFD.
// NUL is encoded as the byte 0: callers that may not pass it replace it first.
Utf8Bytes encode_utf8(std::uint32_t codePoint);

} // namespace tamrix
