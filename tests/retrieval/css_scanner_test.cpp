#include <cstddef>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "retrieval/css_scanner.h"
#include "settings/limits.h"

namespace tamrix {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

struct Found {
    std::string reference;
    bool complete = true;

    bool operator==(const Found&) const = default;
};

void PrintTo(const Found& found, std::ostream* out)
{
    *out << '"' << found.reference << '"' << (found.complete ? "" : " (cut)");
}

using Founds = std::vector<Found>;

// Feeds text in pieces of pieceSize bytes (0: whole), then ends it.
Founds scan(std::string_view text, std::size_t pieceSize = 0)
{
    Founds found;
    CssScanner scanner([&found](std::string_view reference, bool complete) {
        found.push_back({ std::string(reference), complete });
    });
    if (pieceSize == 0)
        pieceSize = text.size() + 1;
    for (std::size_t at = 0; at < text.size(); at += pieceSize)
        scanner.feed(text.substr(at, pieceSize));
    scanner.finish();
    return found;
}

// Feeds text in two pieces, split before byte at.
Founds scan_split(std::string_view text, std::size_t at)
{
    Founds found;
    CssScanner scanner([&found](std::string_view reference, bool complete) {
        found.push_back({ std::string(reference), complete });
    });
    scanner.feed(text.substr(0, at));
    scanner.feed(text.substr(at));
    scanner.finish();
    return found;
}

// The whole text, one byte at a time and every split in two all give expected.
void expect_references(std::string_view text, const Founds& expected)
{
    EXPECT_EQ(scan(text), expected) << "whole";
    EXPECT_EQ(scan(text, 1), expected) << "one byte at a time";
    for (std::size_t at = 1; at < text.size(); ++at)
        ASSERT_EQ(scan_split(text, at), expected) << "split before byte " << at;
}

struct Case {
    std::string_view css;
    Founds expected;
};

void check_cases(const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.css));
        expect_references(c.css, c.expected);
    }
}

TEST(CssScanner, UnquotedUrls)
{
    check_cases({
        { "a{background:url(img/a.png) no-repeat}", { { "img/a.png" } } },
        { "url(a.png)url(b.png)", { { "a.png" }, { "b.png" } } },
        { "url(  a.png  )", { { "a.png" } } },
        { "url(\n\ta.png\r\n)", { { "a.png" } } },
        { "url(\fa.png\f)", { { "a.png" } } },
        { "url(a.png?x=1&y=(2)", {} }, // '(' inside: bad
        { "url(a.png", {} }, // open at the end
        { "url(a.png ", {} },
        { "url(http://example.invalid/a%20b.png#f)", { { "http://example.invalid/a%20b.png#f" } } },
        { "url(a/*b*/c)", { { "a/*b*/c" } } }, // no comments inside a URL token
        { "url(a,b;c{d})", { { "a,b;c{d}" } } },
        { "url(caf\xc3\xa9.png)", { { "caf\xc3\xa9.png" } } },
    });
}

TEST(CssScanner, BadUrlsAreSkippedToTheirEnd)
{
    check_cases({
        { "url(a b) url(c)", { { "c" } } },
        { "url(a\"b) url(c)", { { "c" } } },
        { "url(a'b) url(c)", { { "c" } } },
        { "url(a(b)) url(c)", { { "c" } } },
        { "url(a\x01"
          "b) url(c)",
            { { "c" } } },
        { "url(a\x1f"
          "b) url(c)",
            { { "c" } } },
        { "url(a\x7f"
          "b) url(c)",
            { { "c" } } },
        { "url(a\vb) url(c)", { { "c" } } },
        { "url(a b\\) url(c)) url(d)", { { "d" } } }, // an escaped ')' does not end it
        { "url(a \"x)\" url(d)", {} }, // nor does a quote open a string in it
        { "url(a\\\nb) url(c)", { { "c" } } }, // backslash before a newline: bad
        { "url( /* c */ \"a.png\") url(c)", { { "c" } } },
    });
}

TEST(CssScanner, QuotedUrls)
{
    check_cases({
        { "url(\"a.png\")", { { "a.png" } } },
        { "url('a.png')", { { "a.png" } } },
        { "url(  \"a b.png\"  )", { { "a b.png" } } },
        { "url(\n'a.png'\n)", { { "a.png" } } },
        { "url(\" a.png \t\")", { { "a.png" } } },
        { "url(\"a.png\" /* c */ )", { { "a.png" } } },
        { "url(\"a.png\"/**/)", { { "a.png" } } },
        { "url(\"a)b'c.png\")", { { "a)b'c.png" } } },
        { "url('a\"b')", { { "a\"b" } } },
        { "url(\"a.png\" x) url(b)", { { "b" } } }, // more than a URL
        { "url(\"a.png\" / ) url(b)", { { "b" } } },
        { "url(\"a\" \"b\") url(c)", { { "c" } } },
        { "url(\"a.png\"", {} },
        { "url(\"a.png", {} },
        { "url(\"a.png\" ", {} },
    });
}

TEST(CssScanner, Imports)
{
    check_cases({
        { "@import \"a.css\";", { { "a.css" } } },
        { "@import 'a.css' screen and (min-width: 40em);", { { "a.css" } } },
        { "@import url(a.css);", { { "a.css" } } },
        { "@import url(\"a.css\") print;", { { "a.css" } } },
        { "@import url( 'a.css' ) layer(base) supports(display: grid);", { { "a.css" } } },
        { "@import\"a.css\";", { { "a.css" } } },
        { "@IMPORT \"a.css\";", { { "a.css" } } },
        { "@Import\n\t\"a.css\";", { { "a.css" } } },
        { "@import /* c */ \"a.css\" /* d */;", { { "a.css" } } },
        { "@import/**/'a.css';", { { "a.css" } } },
        { "@\\69mport \"a.css\";", { { "a.css" } } },
        { "@import \"a.css\" \"b.css\";", { { "a.css" } } },
        { "@import x \"a.css\";", {} },
        { "@import / \"a.css\";", {} },
        { "@import \\\n\"a.css\";", {} },
        { "@importx \"a.css\";", {} },
        { "@imports \"a.css\";", {} },
        { "import \"a.css\";", {} },
        { "#import \"a.css\";", {} },
        { "@import;\"a.css\";", {} },
        { "@import \"a.css", {} },
        { "@charset \"utf-8\"; @import 'a.css';", { { "a.css" } } },
    });
}

TEST(CssScanner, CommentsHideReferences)
{
    check_cases({
        { "/* url(a.png) */", {} },
        { "/* @import \"a.css\"; */ url(b)", { { "b" } } },
        { "/**/url(a)/**/", { { "a" } } },
        { "/*/ url(a) */url(b)", { { "b" } } },
        { "/* ** */url(c)", { { "c" } } },
        { "/* url(a) **/url(b)", { { "b" } } },
        { "/* open url(a)", {} },
        { "url/**/(a)", {} },
        { "a/url(b)", { { "b" } } },
        { "/* \"x */ url(b) /* \" */", { { "b" } } },
    });
}

TEST(CssScanner, StringsElsewhereAreNoReferences)
{
    check_cases({
        { "a::before{content:\"url(x)\"}", {} },
        { "a{content:'url(x)'; background: url(y)}", { { "y" } } },
        { "a{content:\"a\\\"url(x)\"}", {} }, { "a{content:\"\\\"\" url(y)}", { { "y" } } },
        { "a{content:\"/*\"} url(b) /* \"*/", { { "b" } } }, { "a[href$=\".png\"]{}", {} },
        { "x(\"a.png\")", {} }, { "\\\" url(a)", { { "a" } } }, // an escaped quote opens no string
        { "\\\"url(a)", {} }, // but is part of the name
    });
}

TEST(CssScanner, NewlineSpoilsAString)
{
    check_cases({
        { "a{content:\"a\nurl(b)", { { "b" } } },
        { "a{content:\"a\r\nurl(b)", { { "b" } } },
        { "a{content:'a\furl(b)", { { "b" } } },
        { "@import \"a\n.css\";", {} },
        { "url(\"a\n.png\") url(c)", {} }, // the second quote opens a string that never ends
        { "image-set(\"a\n.png\") url(c)", {} },
        { "url(\"a\\\nb\")", { { "ab" } } }, // escaped newline: a continuation
        { "url(\"a\\\r\nb\")", { { "ab" } } },
        { "url(\"a\\\rb\")", { { "ab" } } },
        { "url(\"a\\\fb\")", { { "ab" } } },
    });
}

TEST(CssScanner, ImageSets)
{
    check_cases({
        { "image-set(\"a.png\" 1x, \"b.png\" 2x)", { { "a.png" }, { "b.png" } } },
        { "-webkit-image-set('a.png' 1x)", { { "a.png" } } },
        { "IMAGE-SET(\"a.png\" 1x)", { { "a.png" } } },
        { "-WebKit-Image-Set(\"a.png\" 1x)", { { "a.png" } } },
        { "image-set(url(a.png) 1x, url(\"b.png\") 2x)", { { "a.png" }, { "b.png" } } },
        { "image-set(\"a.png\" type(\"image/avif\"), \"b.png\")", { { "a.png" }, { "b.png" } } },
        { "image-set(\"a.png\" 1x) \"b.png\"", { { "a.png" } } },
        { "image-set((\"a.png\") \"b.png\")", { { "b.png" } } },
        { "myimage-set(\"a.png\")", {} },
        { "image-set (\"a.png\")", {} },
        { "image-sets(\"a.png\")", {} },
        { "a{background:image-set(\"a.png\" 1x);content:\"x\"}", { { "a.png" } } },
    });
}

TEST(CssScanner, EscapesAreDecoded)
{
    check_cases({
        { "url(\\61 .png)", { { "a.png" } } }, // one blank after hex digits belongs to them
        { "url(\\61  .png)", {} }, // a second one ends the URL
        { "url(\\000061.png)", { { "a.png" } } },
        { "url(\\0000611)", { { "a1" } } }, // six digits at most
        { "url(a\\E9 b)",
            { { "a\xc3\xa9"
                "b" } } },
        { "url(\\7ff)", { { "\xdf\xbf" } } },
        { "url(\\1F600)", { { "\xf0\x9f\x98\x80" } } },
        { "url(\\10FFFF)", { { "\xf4\x8f\xbf\xbf" } } },
        { "url(x\\0)", { { "x\xef\xbf\xbd" } } },
        { "url(x\\D800)", { { "x\xef\xbf\xbd" } } },
        { "url(x\\DFFF)", { { "x\xef\xbf\xbd" } } },
        { "url(x\\110000)", { { "x\xef\xbf\xbd" } } },
        { "url(x\\FFFFFF)", { { "x\xef\xbf\xbd" } } },
        { "url(a\\61\r\n)", { { "aa" } } }, // CR LF is one blank
        { "url(\"\\61\r\nb\")", { { "ab" } } },
        { "url(\"\\61\n\")", { { "a" } } },
        { "url(a\\.png)", { { "a.png" } } },
        { "url(a\\)b)", { { "a)b" } } },
        { "url(a\\ b)", { { "a b" } } },
        { "url(\\\"a)", { { "\"a" } } },
        { "url(a\\\xc3\xa9)", { { "a\xc3\xa9" } } },
        { "url('a\\'b')", { { "a'b" } } },
        { "url(\"a\\gb\")", { { "agb" } } },
        { "url(\\20 a\\20)", { { "a" } } }, // escaped blanks are trimmed too
        { "url(a\0b)"sv,
            { { "a\xef\xbf\xbd"
                "b" } } }, // NUL reads as U+FFFD
        { "url(\"a\0b\")"sv,
            { { "a\xef\xbf\xbd"
                "b" } } },
        { "u\\72l(a.png)", { { "a.png" } } },
        { "\\75 rl(a.png)", { { "a.png" } } },
        { "\\55RL(a.png)", { { "a.png" } } },
        { "ur\\l(a.png)", { { "a.png" } } },
        { "url\\((a.png)", {} },
        { "u\\\nrl(a.png)", {} }, // backslash and newline end the name
        { "@import \"\\61.css\";", { { "a.css" } } },
        { "image-set(\"\\61\" 1x)", { { "a" } } },
    });
}

TEST(CssScanner, FunctionNamesAnyCaseWholeIdentifiersOnly)
{
    check_cases({
        { "URL(a)", { { "a" } } },
        { "Url(\"a\")", { { "a" } } },
        { "uRl( 'a' )", { { "a" } } },
        { "myurl(a)", {} },
        { "my-url(a)", {} },
        { "-url(a)", {} },
        { "--url(a)", {} },
        { "_url(a)", {} },
        { "url2(a)", {} },
        { "urls(a)", {} },
        { "\xc3\xa9url(a)", {} },
        { "#url(a)", {} }, // a hash
        { "@url(a)", {} }, // an at-keyword
        { "10url(a)", {} }, // a dimension
        { "1.5url(a)", {} },
        { "url (a)", {} },
        { "10%url(a)", { { "a" } } },
        { "1.url(a)", { { "a" } } },
        { "+url(a)", { { "a" } } },
        { "-->url(a)", { { "a" } } },
        { "a,url(a)", { { "a" } } },
        { "(url(a))", { { "a" } } },
        { "# url(a)", { { "a" } } },
        { "@ url(a)", { { "a" } } },
    });
}

TEST(CssScanner, DataUrlsAndEmptyReferencesAreSkipped)
{
    check_cases({
        { "url(data:image/png;base64,iVBORw0KGgo=) url(b)", { { "b" } } },
        { "url(DATA:x) url(\"Data:x\") url('dAtA:x')", {} },
        { "url(  data:x  ) url(b)", { { "b" } } },
        { "url(\"  data:x\")", {} },
        { "url(data:a\\)b) url(c)", { { "c" } } },
        { "url(data:a b) url(c)", { { "c" } } },
        { "url(\"data:a\\\"b\") url(c)", { { "c" } } },
        { "url(dat\\61:x)", {} },
        { "@import \"data:text/css,a{}\";", {} },
        { "image-set(\"data:x\" 1x, \"b.png\" 2x)", { { "b.png" } } },
        { "url(data) url(data.png) url(datax:y) url(dat:a)",
            { { "data" }, { "data.png" }, { "datax:y" }, { "dat:a" } } },
        { "url() url( ) url(\"\") url('') url(\" \") url(\"\\\n\")", {} },
        { "@import \"\"; @import ' ';", {} },
        { "image-set(\"\" 1x)", {} },
    });
}

TEST(CssScanner, ReferencesLongerThanTheLimitAreCut)
{
    const std::string fits(MAX_URL_LENGTH, 'a');
    const std::string over(MAX_URL_LENGTH + 1, 'a');
    const std::string far(3 * MAX_URL_LENGTH, 'b');
    const std::string head = far.substr(0, MAX_URL_LENGTH);
    const Found cut { fits, false };

    struct LongCase {
        std::string css;
        Founds expected;
    };

    const std::vector<LongCase> cases = {
        { "url(" + fits + ")", { { fits } } },
        { "url(" + over + ")", { cut } },
        { "url(\"" + fits + "\")", { { fits } } },
        { "url('" + over + "')", { cut } },
        { "url(" + far + ") url(x)", { { head, false }, { "x" } } },
        { "url(\"   " + fits + "   \")", { { fits } } }, // blanks do not count
        { "url(   " + fits + "   )", { { fits } } },
        { "url(\"" + fits + " b\")", { cut } },
        { "url(\"" + std::string(MAX_URL_LENGTH - 1, 'a') + " \")",
            { { std::string(MAX_URL_LENGTH - 1, 'a') } } },
        { "@import \"" + over + "\";", { cut } },
        { "image-set(\"" + over + "\" 1x)", { cut } },
        { "url(" + std::string(MAX_URL_LENGTH - 1, 'a') + "\\E9)",
            { { std::string(MAX_URL_LENGTH - 1, 'a') + "\xc3", false } } },
        { "url(\"" + over + "\" x)", {} }, // not a reference at all
        { "url(" + over, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.css.substr(0, 40));
        expect_references(c.css, c.expected);
    }
}

// A data: URL of several megabytes, quoted and not, in pieces of every
// size a reader may use.
TEST(CssScanner, LongDataUrlsAreSkipped)
{
    const std::string payload(2 * 1024 * 1024, 'Q');
    const std::string css = "a{background:url(data:image/png;base64," + payload
        + ")}\nb{background:url(\"data:image/png;base64," + payload
        + "\")}\n@import 'data:text/css," + payload + "';\nc{background:url(c.png)}";
    const Founds expected = { { "c.png" } };
    for (const std::size_t pieceSize : { std::size_t { 0 }, std::size_t { 1 }, std::size_t { 7 },
             std::size_t { 4096 }, std::size_t { 65536 } }) {
        SCOPED_TRACE(pieceSize);
        EXPECT_EQ(scan(css, pieceSize), expected);
    }
}

TEST(CssScanner, ResetAndFinishForgetWhatIsOpen)
{
    Founds found;
    CssScanner scanner([&found](std::string_view reference, bool complete) {
        found.push_back({ std::string(reference), complete });
    });

    scanner.feed("url(\"abc");
    scanner.reset();
    scanner.feed("url(d)");
    scanner.feed("/* url(e)");
    scanner.reset();
    scanner.feed("url(f) image-set(");
    scanner.reset();
    scanner.feed("\"g\" 1x) @import");
    scanner.reset();
    scanner.feed(" 'h';");
    scanner.feed("url(i");
    scanner.finish();
    scanner.feed(")url(j) \"k");
    scanner.finish();
    scanner.feed(" url(l)");
    scanner.finish();

    const Founds expected = { { "d" }, { "f" }, { "j" }, { "l" } };
    EXPECT_EQ(found, expected);
}

// The source text of each reported span, fed in pieces of pieceSize bytes
// (0: whole) or, with splitAt, in two pieces split before that byte.
std::vector<std::string> spans_of(
    std::string_view text, std::size_t pieceSize, std::size_t splitAt = 0)
{
    std::vector<std::string> spans;
    CssScanner* self = nullptr;
    CssScanner scanner([&](std::string_view, bool) {
        const CssScanner::SourceSpan span = self->reference_span();
        if (span.begin > span.end || span.end > text.size()) {
            spans.emplace_back("(out of the text)");
            return;
        }
        spans.emplace_back(text.substr(span.begin, span.end - span.begin));
    });
    self = &scanner;
    if (splitAt != 0) {
        scanner.feed(text.substr(0, splitAt));
        scanner.feed(text.substr(splitAt));
    } else {
        if (pieceSize == 0)
            pieceSize = text.size() + 1;
        for (std::size_t at = 0; at < text.size(); at += pieceSize)
            scanner.feed(text.substr(at, pieceSize));
    }
    scanner.finish();
    return spans;
}

TEST(CssScanner, SpansCoverReferencesAsWritten)
{
    struct SpanCase {
        std::string_view css;
        std::vector<std::string> spans;
    };

    const SpanCase cases[] = {
        { "url(a.png)", { "a.png" } },
        { "a{background:url(  a.png  ) 0 0}", { "a.png" } },
        { "url(\n\ta.png\r\n)", { "a.png" } },
        { "url(a\\)b) url(\\61 )", { "a\\)b", "\\61 " } }, // an escape's blank is its own
        { "url(\\20 a\\20)", { "\\20 a\\20" } },
        { "url(\" a b \")", { " a b " } },
        { "url( 'a\\'b' /**/ )", { "a\\'b" } },
        { "url(\"a\\\nb\")", { "a\\\nb" } },
        { "url(\"\\61\r\nb\")", { "\\61\r\nb" } },
        { "@import \"a.css\";@import url(b.css)", { "a.css", "b.css" } },
        { "@import/**/'a.css'", { "a.css" } },
        { "image-set(\"a.png\" 1x, url('b.png') 2x, 'c.png')", { "a.png", "b.png", "c.png" } },
        { "url(a\0b)"sv, { "a\0b"s } },
        { "/* url(x) */ url(data:x) url(a b) url(c) \"url(d)\" url(\"e\")", { "c", "e" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.css));
        EXPECT_EQ(spans_of(c.css, 0), c.spans) << "whole";
        EXPECT_EQ(spans_of(c.css, 1), c.spans) << "one byte at a time";
        for (std::size_t at = 1; at < c.css.size(); ++at)
            ASSERT_EQ(spans_of(c.css, 0, at), c.spans) << "split before byte " << at;
    }
}

TEST(CssScanner, SpansCountFromResetAndFinish)
{
    std::vector<CssScanner::SourceSpan> spans;
    CssScanner* self = nullptr;
    CssScanner scanner([&](std::string_view, bool) { spans.push_back(self->reference_span()); });
    self = &scanner;

    scanner.feed("x{} ");
    scanner.feed("url(a)");
    scanner.finish();
    scanner.feed("url(bb)");
    scanner.feed(" url(");
    scanner.reset();
    scanner.feed("@import 'c'");

    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].begin, 8u);
    EXPECT_EQ(spans[0].end, 9u);
    EXPECT_EQ(spans[1].begin, 4u);
    EXPECT_EQ(spans[1].end, 6u);
    EXPECT_EQ(spans[2].begin, 9u);
    EXPECT_EQ(spans[2].end, 10u);
}

} // namespace
} // namespace tamrix
