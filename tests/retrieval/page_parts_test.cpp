// Character references in the values of part attributes, as a browser decodes
// them before it requests the URL.
#include <gtest/gtest.h>
#include <string>

#include "retrieval/page_parts.h"

namespace tamrix {
namespace {

TEST(DecodeCharacterReferences, NamedAndNumericReferences)
{
    struct Case {
        const char* text;
        const char* decoded;
    };

    const Case cases[] = {
        { "a.js?x=1&amp;y=2", "a.js?x=1&y=2" },
        { "&AMP;&lt;&gt;&quot;&apos;", "&<>\"'" },
        { "&#38;&#x26;&#X2f;", "&&/" },
        { "caf&#233;.png", "caf\xC3\xA9.png" },
        { "&#x1F600;", "\xF0\x9F\x98\x80" },
        { "&#0;&#xD800;&#x110000;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "a&b=c", "a&b=c" }, // no ';': stays
        { "&copy;&nbsp;&#;&#x;", "&copy;&nbsp;&#;&#x;" }, // unknown or empty: stay
        { "x&amp", "x&amp" },
        { "&amp;amp;", "&amp;" }, // decoded once
        { "&averyveryverylongname;", "&averyveryverylongname;" },
    };
    for (const Case& c : cases) {
        std::string out = "kept:";
        decode_character_references(c.text, out);
        EXPECT_EQ(out, std::string("kept:") + c.decoded) << c.text;
    }
}

} // namespace
} // namespace tamrix
