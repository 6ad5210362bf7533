#include <gtest/gtest.h>
#include <string>

#include "settings/ascii_case.h"

namespace tamrix {
namespace {

using namespace std::string_literals;

TEST(AsciiCase, EqualityAndHashAgree)
{
    struct Case {
        std::string a;
        std::string b;
        bool equal;
    };

    const Case cases[] = {
        { "", "", true },
        { "A", "a", true },
        { "Z", "z", true },
        // the neighbours of the letters are not letters
        { "@", "`", false },
        { "[", "{", false },
        { "^", "~", false },
        // bytes above 127 compare exactly (Latin-1 A-acute and a-acute)
        { "\xC1", "\xE1", false },
        { "\xC1", "\xC1", true },
        { "\x80\xFF", "\x80\xFF", true },
        // lengths around the eight-byte steps of the hash
        { "HTTP://", "http://", true },
        { "HTTP://H", "http://h", true },
        { "HTTP://HO", "http://ho", true },
        { "HTTP://HOST.INV", "http://host.inv", true },
        { "HTTP://HOST.INVA", "http://host.inva", true },
        { "HTTP://HOST.INVAL", "http://host.inval", true },
        { "http://host.inval", "http://host.invaL", true },
        { "http://host.inval", "http://host.invax", false },
        { "http://host.inval", "http://host.inva", false },
        { "ab\0cd"s, "AB\0CD"s, true },
        { "ab\0cd"s, "ab\0ce"s, false },
        { "ab"s, "ab\0"s, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " | " + c.b);
        EXPECT_EQ(equals_ignore_case(c.a, c.b), c.equal);
        EXPECT_EQ(equals_ignore_case(c.b, c.a), c.equal);
        if (c.equal) {
            EXPECT_EQ(hash_ignore_case(c.a), hash_ignore_case(c.b));
        }
    }
}

TEST(AsciiCase, EveryByteFoldsOnlyWhenItIsALetter)
{
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        const bool letter = (c >= 'A' && c <= 'Z');
        SCOPED_TRACE(i);
        EXPECT_EQ(ascii_lower(c), letter ? static_cast<char>(c + 32) : c);
        // the same byte at every position of an eight-byte step
        for (std::size_t at = 0; at < 9; ++at) {
            std::string text(9, 'x');
            text[at] = c;
            std::string lowered = text;
            lowered[at] = ascii_lower(c);
            EXPECT_EQ(hash_ignore_case(text), hash_ignore_case(lowered));
            if (!letter && c != 'x' && c != 'X') {
                EXPECT_NE(hash_ignore_case(text), hash_ignore_case(std::string(9, 'x')));
            }
        }
    }
}

} // namespace
} // namespace tamrix
