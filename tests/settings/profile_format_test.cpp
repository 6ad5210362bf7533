#include <gtest/gtest.h>
#include <string>

#include "settings/profile_format.h"

namespace tamrix {
namespace {

using namespace std::string_literals;

std::string reprinted(std::string_view text)
{
    ProfileApplications applications;
    parse_profile(text, applications);
    return print_profile(applications);
}

// The comment line every printed profile starts with.
const std::string HEADER = print_profile({});

TEST(ProfileFormat, PrintedTextReadsBackByteForByte)
{
    const std::string cases[] = {
        HEADER,
        HEADER + "[\"A\"]\n\"k\" = \"v\"\n",
        HEADER
            + "[\"A\"]\n\"text\" = \"one two\"\n\"empty\" = \"\"\n\"block\" = hex 00FF7F\n"
              "\"no bytes\" = hex \n[\"B\"]\n\"k\" = \"v\"\n",
        HEADER + "[\"\\\\ \\\" [x] = #\"]\n\"\\x01\\x1F\\x7F\" = \"\\\\x41 \\\"\"\n",
        HEADER + "[\"A\"]\n\"umlaut \xc3\xa4\" = \"\xff\x80 \\x0D\\x0A\"\n",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(reprinted(text), text);
    }
}

// Whatever else the reader accepts comes back in the printed form, which in
// turn reads back byte for byte.
TEST(ProfileFormat, OtherLayoutsComeBackInThePrintedForm)
{
    struct Case {
        const char* name;
        std::string text;
        std::string printed; // after HEADER
    };

    const Case cases[] = {
        { "odd spacing", "  [\"A\" \t]\n\t\"k\"\t=\t\"v\"  \n \"b\"=hex 01 02  \n\"c\" =hex0A\n",
            "[\"A\"]\n\"k\" = \"v\"\n\"b\" = hex 0102\n\"c\" = hex 0A\n" },
        { "comments and blank lines", "# mine\n\n[\"A\"]\n  # inside\n\n\"k\" = \"v\"\n\n",
            "[\"A\"]\n\"k\" = \"v\"\n" },
        { "a repeated key keeps its place and its last value",
            "[\"A\"]\n\"k\" = \"1\"\n\"j\" = \"2\"\n\"k\" = \"3\"\n",
            "[\"A\"]\n\"k\" = \"3\"\n\"j\" = \"2\"\n" },
        { "a repeated key may change its kind", "[\"A\"]\n\"k\" = \"1\"\n\"k\" = hex 01\n",
            "[\"A\"]\n\"k\" = hex 01\n" },
        { "a repeated application gathers its keys",
            "[\"A\"]\n\"k\" = \"1\"\n[\"B\"]\n\"m\" = \"2\"\n[\"A\"]\n\"j\" = \"3\"\n",
            "[\"A\"]\n\"k\" = \"1\"\n\"j\" = \"3\"\n[\"B\"]\n\"m\" = \"2\"\n" },
        { "no final line end", "[\"A\"]\n\"k\" = \"v\"", "[\"A\"]\n\"k\" = \"v\"\n" },
        { "CR LF line ends", "[\"A\"]\r\n\"k\" = \"v\"\r\n\"b\" = hex 01\r\n",
            "[\"A\"]\n\"k\" = \"v\"\n\"b\" = hex 01\n" },
        { "lower-case hex and needless escapes",
            "[\"A\"]\n\"b\" = hex ab\n\"t\" = \"\\x41\\x1f\"\n",
            "[\"A\"]\n\"b\" = hex AB\n\"t\" = \"A\\x1F\"\n" },
        { "an application without keys is left out", "[\"E\"]\n[\"A\"]\n\"k\" = \"v\"\n",
            "[\"A\"]\n\"k\" = \"v\"\n" },
        { "unreadable lines are left out",
            "[\"A\"]\n\"k\" = \"v\" extra\njunk\n\"j\" = hex 1\n\"m\" = \"ok\"\n",
            "[\"A\"]\n\"m\" = \"ok\"\n" },
        { "nothing readable", "\x00\xff\n# only a comment"s, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = HEADER + c.printed;
        EXPECT_EQ(reprinted(c.text), expected);
        EXPECT_EQ(reprinted(expected), expected);
    }
}

TEST(ProfileFormat, EveryByteOfKeysAndValuesRoundTrips)
{
    std::string texts; // every byte but NUL, which texts cannot hold
    std::string block;
    for (int byte = 0; byte < 256; ++byte) {
        block.push_back(static_cast<char>(byte));
        if (byte != 0)
            texts.push_back(static_cast<char>(byte));
    }
    ProfileApplications written;
    put_profile_entry(written, texts, texts, ProfileKind::TEXT, texts);
    put_profile_entry(written, texts, "block", ProfileKind::BLOCK, block);
    put_profile_entry(written, "\n", "\r", ProfileKind::TEXT, "\n");
    ProfileApplications read;
    parse_profile(print_profile(written), read);
    EXPECT_EQ(read, written);
}

// Reading adds to what is there, as writing each entry in turn would.
TEST(ProfileFormat, ReadingAddsToWhatIsThere)
{
    ProfileApplications applications;
    put_profile_entry(applications, "A", "k", ProfileKind::TEXT, "old");
    parse_profile(
        "[\"C\"]\n[\"B\"]\n\"m\" = \"2\"\n[\"A\"]\n\"j\" = \"1\"\n\"k\" = hex 02\n", applications);
    // C was named before B, though without keys: a key written later shows
    // it in that place.
    put_profile_entry(applications, "C", "x", ProfileKind::TEXT, "y");
    EXPECT_EQ(print_profile(applications),
        HEADER
            + "[\"A\"]\n\"k\" = hex 02\n\"j\" = \"1\"\n[\"C\"]\n\"x\" = \"y\"\n[\"B\"]\n\"m\" = "
              "\"2\"\n");
}

} // namespace
} // namespace tamrix
