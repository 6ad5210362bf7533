#include <cstdint>
#include <gtest/gtest.h>
#include <string>

#include "base/utf8_encode.h"

namespace tamrix {
namespace {

using namespace std::string_literals;

std::string bytes_of(std::uint32_t codePoint)
{
    std::string out;
    for (const unsigned char byte : encode_utf8(codePoint))
        out.push_back(static_cast<char>(byte));
    return out;
}

TEST(EncodeUtf8, Cases)
{
    struct Case {
        std::uint32_t codePoint;
        std::string bytes;
    };

    const Case cases[] = {
        // The first and last code point of each length.
        { 0x00, "\0"s },
        { 0x41, "A" },
        { 0x7F, "\x7f" },
        { 0x80, "\xc2\x80" },
        { 0xE9, "\xc3\xa9" },
        { 0x7FF, "\xdf\xbf" },
        { 0x800, "\xe0\xa0\x80" },
        { 0xD7FF, "\xed\x9f\xbf" },
        { 0xE000, "\xee\x80\x80" },
        { 0xFFFD, "\xef\xbf\xbd" },
        { 0xFFFF, "\xef\xbf\xbf" },
        { 0x10000, "\xf0\x90\x80\x80" },
        { 0x1F600, "\xf0\x9f\x98\x80" },
        { 0x10FFFF, "\xf4\x8f\xbf\xbf" },
        // No scalar values: surrogates and what lies past U+10FFFF.
        { 0xD800, "\xef\xbf\xbd" },
        { 0xDBFF, "\xef\xbf\xbd" },
        { 0xDC00, "\xef\xbf\xbd" },
        { 0xDFFF, "\xef\xbf\xbd" },
        { 0x110000, "\xef\xbf\xbd" },
        { 0xFFFFFFFF, "\xef\xbf\xbd" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePoint);
        EXPECT_EQ(bytes_of(c.codePoint), c.bytes);
    }
}

} // namespace
} // namespace tamrix
