#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "export/css_rewriter.h"
#include "export/html_rewriter.h"
#include "retrieval/css_scanner.h"
#include "settings/ascii_case.h"
#include "settings/limits.h"

namespace tamrix {

namespace {

struct Asked {
    std::string reference;
    ReferenceRole role = ReferenceRole::FILE;

    bool operator==(const Asked&) const = default;
};

void PrintTo(const Asked& asked, std::ostream* out)
{
    *out << '"' << asked.reference << '"'
         << (asked.role == ReferenceRole::FOLDER ? " (folder)" : "");
}

using AskedList = std::vector<Asked>;

// A URL a replacement may hold that must be escaped everywhere it goes.
constexpr std::string_view AWKWARD = "y/a b)(c'd\"e\\f&amp;<g";

// The same without a blank, which a srcset would percent-escape.
constexpr std::string_view UNBLANKED = "y/a)(b'c\"d\\e&amp;<f,g";

// What the fake export knows: a few files and one folder; anything else is
// left as written.
bool fake_map(std::string_view reference, ReferenceRole role, std::string& replacement)
{
    struct Entry {
        std::string_view reference;
        std::string_view replacement;
        ReferenceRole role = ReferenceRole::FILE;
    };

    static constexpr Entry ENTRIES[] = {
        { "a.html", "x/a.html" },
        { "p q.png", "local/p%20q.png" },
        { "b.png", "x/b.png" },
        { "classes/", "x/classes/", ReferenceRole::FOLDER },
        { "query", "s?a=1&b=\"2\"'" },
        { "spaced", "y/s p.png" },
        { "commas", ",c," },
        { "awkward", AWKWARD },
        { "newline", "a\nb" },
    };
    for (const Entry& entry : ENTRIES) {
        if (entry.reference == reference && entry.role == role) {
            replacement = entry.replacement;
            return true;
        }
    }
    return false;
}

struct Rewritten {
    std::string text;
    std::size_t count = 0;
    AskedList asked;
};

// Rewrites with fake_map, or with leaveAll a map that replaces nothing.
Rewritten rewrite(std::string_view text, bool css = false, bool leaveAll = false)
{
    Rewritten result;
    const ReferenceMap map
        = [&](std::string_view reference, ReferenceRole role, std::string& replacement) {
              result.asked.push_back({ std::string(reference), role });
              return !leaveAll && fake_map(reference, role, replacement);
          };
    result.count = css ? rewrite_css(text, map, result.text) : rewrite_html(text, map, result.text);
    return result;
}

struct Case {
    std::string_view input;
    std::string_view expected; // empty: the input unchanged
    std::size_t count = 0;
};

void check(const std::vector<Case>& cases, bool css = false)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        const std::string_view expected = c.expected.empty() ? c.input : c.expected;
        const Rewritten result = rewrite(c.input, css);
        EXPECT_EQ(result.text, expected);
        EXPECT_EQ(result.count, c.count);
    }
}

struct AskedCase {
    std::string_view input;
    AskedList asked;
};

void check_asked(const std::vector<AskedCase>& cases, bool css = false)
{
    for (const AskedCase& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(rewrite(c.input, css, true).asked, c.asked);
    }
}

TEST(RewriteHtml, EveryTagAndAttributeThatReferences)
{
    check({
        { "<a href=\"a.html\">", "<a href=\"x/a.html\">", 1 },
        { "<area shape=rect href=\"a.html\">", "<area shape=rect href=\"x/a.html\">", 1 },
        { "<link rel=\"stylesheet\" href=\"a.html\">",
            "<link rel=\"stylesheet\" href=\"x/a.html\">", 1 },
        { "<link rel=next href=\"a.html\">", "<link rel=next href=\"x/a.html\">", 1 },
        { "<img src=\"a.html\" srcset=\"b.png 2x\">",
            "<img src=\"x/a.html\" srcset=\"x/b.png 2x\">", 2 },
        { "<body background=\"b.png\">", "<body background=\"x/b.png\">", 1 },
        { "<frame src=\"a.html\">", "<frame src=\"x/a.html\">", 1 },
        { "<iframe src=\"a.html\"></iframe>", "<iframe src=\"x/a.html\"></iframe>", 1 },
        { "<embed src=\"b.png\">", "<embed src=\"x/b.png\">", 1 },
        { "<applet codebase=\"classes/\" code=\"a.html\">",
            "<applet codebase=\"x/classes/\" code=\"a.html\">", 1 },
        { "<applet codebase=\"a.html\">", "", 0 }, // a folder, not the file a.html
        { "<script src=\"a.html\"></script>", "<script src=\"x/a.html\"></script>", 1 },
        { "<source src=\"a.html\" srcset=\"b.png\">",
            "<source src=\"x/a.html\" srcset=\"x/b.png\">", 2 },
        { "<video src=\"a.html\" poster=\"b.png\">", "<video src=\"x/a.html\" poster=\"x/b.png\">",
            2 },
        { "<audio src=\"a.html\">", "<audio src=\"x/a.html\">", 1 },
        { "<track src=\"a.html\">", "<track src=\"x/a.html\">", 1 },
        { "<input type=\"text\" src=\"b.png\">", "<input type=\"text\" src=\"x/b.png\">", 1 },
        { "<object data=\"a.html\">", "<object data=\"x/a.html\">", 1 },
        { "<A HREF=\"a.html\">", "<A HREF=\"x/a.html\">", 1 },
        { "<ImG SrC=\"a.html\">", "<ImG SrC=\"x/a.html\">", 1 },
        // attributes that name no reference of their tag
        { "<a name=\"a.html\" title=\"a.html\">", "", 0 },
        { "<div src=\"a.html\" href=\"a.html\">", "", 0 },
        { "<img href=\"a.html\" longdesc=\"a.html\">", "", 0 },
        { "<object codebase=\"classes/\" classid=\"a.html\">", "", 0 },
        { "<ax href=\"a.html\"><imgs src=\"a.html\">", "", 0 },
    });
}

TEST(RewriteHtml, ValuesQuotedAnyWay)
{
    check({
        { "<a href='a.html'>", "<a href='x/a.html'>", 1 },
        { "<a href=a.html>", "<a href=\"x/a.html\">", 1 },
        { "<a href = a.html >", "<a href = \"x/a.html\" >", 1 },
        { "<a\n\thref\r\n=\f'a.html'\n>", "<a\n\thref\r\n=\f'x/a.html'\n>", 1 },
        { "<a href=\"p q.png\">", "<a href=\"local/p%20q.png\">", 1 },
        // written back escaped for its quotes
        { "<a href=\"query\">", "<a href=\"s?a=1&amp;b=&quot;2&quot;'\">", 1 },
        { "<a href='query'>", "<a href='s?a=1&amp;b=\"2\"&#39;'>", 1 },
        { "<a href=query>", "<a href=\"s?a=1&amp;b=&quot;2&quot;'\">", 1 },
        // character references are decoded for the map
        { "<a href=\"a&#46;html\">", "<a href=\"x/a.html\">", 1 },
        { "<a href=\"&#x61;.ht&#X6D;l\">", "<a href=\"x/a.html\">", 1 },
        { "<a href=\"p&#32;q.png\">", "<a href=\"local/p%20q.png\">", 1 },
        { "<a href=\"a&period;html\">", "", 0 }, // not among the references decoded
        // '/' before the value ends nothing; after it, it ends the name
        { "<img src=\"a.html\"/>", "<img src=\"x/a.html\"/>", 1 },
        { "<img/src=a.html>", "<img/src=\"x/a.html\">", 1 },
        { "<img src=a.html/>", "", 0 }, // the value is "a.html/"
        { "<img alt=\"x\"src=\"a.html\">", "<img alt=\"x\"src=\"x/a.html\">", 1 },
        { "<a title=\"x>y\" href=\"a.html\">", "<a title=\"x>y\" href=\"x/a.html\">", 1 },
        { "<a title='>' href=a.html>", "<a title='>' href=\"x/a.html\">", 1 },
        { "<a title=x>y href=a.html>", "", 0 }, // an unquoted '>' ends the tag
        { "<a href=\"a.html\" href=\"b.png\">", "<a href=\"x/a.html\" href=\"b.png\">", 1 },
        { "<a href=\"none\" HREF=\"a.html\">", "", 0 }, // the first of a name counts
        { "<a href href=\"a.html\">", "", 0 },
        { "<a href= >", "", 0 },
    });
}

TEST(RewriteHtml, MapIsAskedAboutDecodedValuesWithBlanks)
{
    check_asked({
        { "<a href=\" a.html \">", { { " a.html " } } },
        { "<a href=\"a&amp;b&lt;c&unknown;\">", { { "a&b<c&unknown;" } } },
        { "<a href=\"\"><a href><a href=>", { { "" } } },
        { "<applet code=\"A.class\" codebase=\"cls/\">", { { "cls/", ReferenceRole::FOLDER } } },
        { "<img srcset=\" a.png 1x,b.png 2x\" src=\"c.png\">",
            { { "a.png" }, { "b.png" }, { "c.png" } } },
        { "<video poster=p.png src=v.mp4 style=\"background:url( 'c.png' )\">",
            { { "p.png" }, { "v.mp4" }, { "c.png" } } },
        { "<link rel=\"alternate\" type=\"application/rss+xml\" href=\"feed.xml\">",
            { { "feed.xml" } } },
        { "<base href=\"http://example.invalid/\"><style>url(a)</style>", { { "a" } } },
        { "<!-- <a href=a> --><script>'<a href=b>'</script></a href=c>", {} },
    });
}

TEST(RewriteHtml, BaseHrefIsRemoved)
{
    check({
        { "<base href=\"http://example.invalid/\">", "<base>", 1 },
        { "<base target=\"_top\" href=\"x/\">", "<base target=\"_top\">", 1 },
        { "<base href=\"x/\" target=\"_top\">", "<base target=\"_top\">", 1 },
        { "<BASE\n HREF=x/ >", "<BASE >", 1 },
        { "<base target=\"_top\"href=\"x/\">", "<base target=\"_top\">", 1 },
        { "<base href=\"x/\"target=_top>", "<base target=_top>", 1 },
        { "<base/href=x>", "<base/>", 1 },
        { "<base href>", "<base>", 1 },
        { "<base href=\"a/\" href=\"b/\" target=t>", "<base target=t>", 1 },
        { "<base style=a:b href/>", "<base style=a:b />", 1 }, // not "a:b/"
        // an '=' after it begins a name, and must not become a value
        { "<base a href=x =y>", "<base a / =y>", 1 },
        { "<base a href=\"x\"=y>", "<base a /=y>", 1 },
        { "<base target=_top>", "", 0 },
        { "<basement href=\"a.html\">", "", 0 },
    });
}

TEST(RewriteHtml, SrcsetLists)
{
    check({
        { "<img srcset=\"a.html 1x, b.png 2x\">", "<img srcset=\"x/a.html 1x, x/b.png 2x\">", 2 },
        { "<img srcset=\"a.html, b.png\">", "<img srcset=\"x/a.html, x/b.png\">", 2 },
        { "<img srcset=\"a.html,b.png 2x\">", "", 0 }, // one URL with a comma in it
        { "<img srcset=\"img.php?s=1,2 1x,  a.html 2x\">",
            "<img srcset=\"img.php?s=1,2 1x,  x/a.html 2x\">", 1 },
        { "<img srcset=\"a.html f(1, b.png), b.png 3x\">",
            "<img srcset=\"x/a.html f(1, b.png), x/b.png 3x\">", 2 },
        { "<img srcset=a.html>", "<img srcset=\"x/a.html\">", 1 },
        { "<source srcset='b.png 100w'>", "<source srcset='x/b.png 100w'>", 1 },
        // what a srcset URL cannot hold as written is percent-escaped
        { "<img srcset=\"spaced 1x, commas 2x\">", "<img srcset=\"y/s%20p.png 1x, %2Cc%2C 2x\">",
            2 },
        // the whole value is written anew once anything in it is replaced
        { "<img srcset=\"a.html 1x, b&amp;c.png 2x\">",
            "<img srcset=\"x/a.html 1x, b&amp;c.png 2x\">", 1 },
        { "<img srcset=\"a&#46;html 1x, q&#x2e;png 2x\">", "<img srcset=\"x/a.html 1x, q.png 2x\">",
            1 },
        { "<img srcset=\"q&#x2e;png 1x, data:image/png;base64,AA== 2x\">", "", 0 },
    });
}

TEST(RewriteHtml, StyleAttributesAndElements)
{
    check({
        { "<div style=\"background:url(a.html)\">", "<div style=\"background:url(x/a.html)\">", 1 },
        { "<div style=\"background:url(&quot;a.html&quot;)\">",
            "<div style=\"background:url(&quot;x/a.html&quot;)\">", 1 },
        { "<p style='background:url(\"p q.png\")'>",
            "<p style='background:url(\"local/p%20q.png\")'>", 1 },
        { "<p style=background:url(b.png)>", "<p style=\"background:url(x/b.png)\">", 1 },
        { "<p STYLE=\"a:url(query)\">", "<p STYLE=\"a:url(s?a=1&amp;b=\\22 2\\22 \\27 )\">", 1 },
        { "<p style=\"color:red&#x3b; background:url('b.png')\">",
            "<p style=\"color:red; background:url('x/b.png')\">", 1 },
        { "<p style=\"color:red&#x3b;\">", "", 0 },
        { "<p style=\"a:url(b.png)\" style=\"a:url(a.html)\">",
            "<p style=\"a:url(x/b.png)\" style=\"a:url(a.html)\">", 1 },
        { "<img src=a.html style=\"a:url(b.png)\">",
            "<img src=\"x/a.html\" style=\"a:url(x/b.png)\">", 2 },
        { "<style>@import \"a.html\"; a{background:url( b.png )}</style>",
            "<style>@import \"x/a.html\"; a{background:url( x/b.png )}</style>", 2 },
        { "<STYLE type=\"text/css\">a{b:url('a.html')}</Style >url(a.html)",
            "<STYLE type=\"text/css\">a{b:url('x/a.html')}</Style >url(a.html)", 1 },
        { "<style>a{}</styles>url(a.html)</style>", "<style>a{}</styles>url(x/a.html)</style>", 1 },
        { "<style>a{b:url(a.html)}", "<style>a{b:url(x/a.html)}", 1 }, // to the page's end
        { "<style>a{b:url(a&#46;html)}</style>", "", 0 }, // no character references in it
        { "<style>a{b:url(a.html)}<!-- </style> <a href=a.html> -->",
            "<style>a{b:url(x/a.html)}<!-- </style> <a href=\"x/a.html\"> -->", 2 },
        { "<style/>url(a.html)</style>", "<style/>url(x/a.html)</style>", 1 },
        { "<styles>url(a.html)</styles>", "", 0 },
    });
}

TEST(RewriteHtml, ScriptsCommentsAndDeclarationsHoldNoReferences)
{
    check({
        { "<script>var s = '<a href=\"a.html\">';</script><a href=\"a.html\">",
            "<script>var s = '<a href=\"a.html\">';</script><a href=\"x/a.html\">", 1 },
        { "<SCRIPT type=\"text/javascript\">if (a<b) x='<img src=a.html>'</ScRiPt\n>"
          "<img src=a.html>",
            "<SCRIPT type=\"text/javascript\">if (a<b) x='<img src=a.html>'</ScRiPt\n>"
            "<img src=\"x/a.html\">",
            1 },
        { "<script>x=\"</scripts><a href=a.html>\"</script>", "", 0 },
        { "<script>document.write('<style>a{b:url(a.html)}</style>')</script>", "", 0 },
        { "<script src=a.html>x='<a href=a.html>'", "<script src=\"x/a.html\">x='<a href=a.html>'",
            1 },
        { "<!-- <a href=\"a.html\"> -->", "", 0 },
        { "<!-- a -- b <a href=a.html> -->", "", 0 },
        { "<!-- <a href=a.html>", "", 0 },
        { "<!--><a href=a.html>", "<!--><a href=\"x/a.html\">", 1 },
        { "<!---><a href=a.html>", "<!---><a href=\"x/a.html\">", 1 },
        { "<!-- x --!><a href=a.html>", "<!-- x --!><a href=\"x/a.html\">", 1 },
        { "<!DOCTYPE html><a href=a.html>", "<!DOCTYPE html><a href=\"x/a.html\">", 1 },
        { "<?xml version=\"1.0\"?><a href=a.html>", "<?xml version=\"1.0\"?><a href=\"x/a.html\">",
            1 },
        { "<![CDATA[<a href=a.html>]]>", "", 0 },
        { "</a title=\">\"><a href=a.html>", "</a title=\">\"><a href=\"x/a.html\">", 1 },
        { "</a href=a.html>", "", 0 },
        { "</ a href=a.html><a href=a.html>", "</ a href=a.html><a href=\"x/a.html\">", 1 },
        { "a < b <a href=a.html> <3 <", "a < b <a href=\"x/a.html\"> <3 <", 1 },
    });
}

TEST(RewriteHtml, TagsWithoutTheirEndAreLeftAsWritten)
{
    check({
        { "<a href=\"a.html\"", "", 0 },
        { "<p>x</p><a href=a.html", "", 0 },
        { "<a href=\"a.html>text<a href=\"b.png\">", "", 0 }, // one value up to the next quote
        { "<a href='a.html>", "", 0 },
        { "<a href=", "", 0 },
        { "<a href", "", 0 },
        { "<a", "", 0 },
        { "<", "", 0 },
        { "<a href=a.html><img src=\"b.png", "<a href=\"x/a.html\"><img src=\"b.png", 1 },
        { "<a href=a.html></a", "<a href=\"x/a.html\"></a", 1 },
        { "<a href=a.html><!DOCTYPE", "<a href=\"x/a.html\"><!DOCTYPE", 1 },
    });
}

TEST(RewriteCss, References)
{
    check(
        {
            { "a{background:url(a.html) no-repeat}", "a{background:url(x/a.html) no-repeat}", 1 },
            { "url( \"a.html\" ) url(\n'b.png'\n)", "url( \"x/a.html\" ) url(\n'x/b.png'\n)", 2 },
            { "url(  b.png  )", "url(  x/b.png  )", 1 },
            { "@import 'a.html' screen; @import url(b.png);",
                "@import 'x/a.html' screen; @import url(x/b.png);", 2 },
            { "@import\"a.html\";", "@import\"x/a.html\";", 1 },
            { "image-set(\"a.html\" 1x, url(b.png) 2x)",
                "image-set(\"x/a.html\" 1x, url(x/b.png) 2x)", 2 },
            // escapes in the source are decoded for the map, then replaced whole
            { "url(a\\2e html) url(\\61 .html)", "url(x/a.html) url(x/a.html)", 2 },
            { "url(\"p\\ q.png\")", "url(\"local/p%20q.png\")", 1 },
            { "url(\"a.\\\nhtml\")", "url(\"x/a.html\")", 1 },
            // not references, or not ones the scanner finishes
            { "/* url(a.html) */ a{content:\"url(a.html)\"}", "", 0 },
            { "url(a.html b) url(a.html", "", 0 },
            { "url(\"a.html\" x) url(\"a.html", "", 0 },
            { "url(data:text/plain,a.html)", "", 0 },
        },
        true);
}

TEST(RewriteCss, ReplacementsAreEscapedForTheirPlace)
{
    check(
        {
            { "url(awkward)", "url(y/a\\20 b\\29 \\28 c\\27 d\\22 e\\5c f&amp;\\3c g)", 1 },
            { "url(\"awkward\")", "url(\"y/a b)(c\\'d\\\"e\\\\f&amp;\\3c g\")", 1 },
            { "@import 'awkward';", "@import 'y/a b)(c\\'d\\\"e\\\\f&amp;\\3c g';", 1 },
            { "url(newline) url('newline')", "url(a\\a b) url('a\\a b')", 2 },
        },
        true);
}

// Whatever a replacement holds, the scanner reads back exactly it.
TEST(RewriteCss, ReplacementsReadBackAsGiven)
{
    const std::string_view sheets[] = {
        "a{b:url(x)}",
        "a{b:url( \"x\" )}",
        "a{b:url('x')}",
        "@import \"x\";",
        "image-set('x' 1x)",
    };
    const std::string_view urls[] = {
        AWKWARD,
        "a\nb\rc\fd\te\x01g\x7f",
        "((()))\\\\''\"\"",
        "caf\xc3\xa9 1x, b.png",
        "0\\30 a)",
    };
    for (const std::string_view sheet : sheets) {
        for (const std::string_view url : urls) {
            SCOPED_TRACE(std::string(sheet) + " with " + std::string(url));
            const ReferenceMap map = [url](std::string_view, ReferenceRole, std::string& to) {
                to = url;
                return true;
            };
            std::string out;
            EXPECT_EQ(rewrite_css(sheet, map, out), 1u);
            std::vector<std::string> found;
            CssScanner scanner(
                [&found](std::string_view reference, bool) { found.emplace_back(reference); });
            scanner.feed(out);
            scanner.finish();
            EXPECT_EQ(found, std::vector<std::string> { std::string(url) }) << out;
        }
    }
}

TEST(RewriteCss, LongReferencesAreLeftAsWritten)
{
    const std::string sheet = "url(" + std::string(MAX_URL_LENGTH + 1, 'a') + ") url(b.png)";
    const Rewritten result = rewrite(sheet, true);
    EXPECT_EQ(result.text, "url(" + std::string(MAX_URL_LENGTH + 1, 'a') + ") url(x/b.png)");
    EXPECT_EQ(result.count, 1u);
    EXPECT_EQ(result.asked, AskedList { { "b.png" } });
}

// The page and sheet texts of every case above, and what can be made of
// their bytes.
std::string all_case_inputs()
{
    return "<a href=\"a.html\"><area href=a.html><link href='b.png'><img src=a.html "
           "srcset=\"a.html 1x, b.png,c 2x\"><body background=b.png><frame src=a.html>"
           "<iframe src=a.html><embed src=b.png><applet codebase=classes/ code=a.html>"
           "<script src=a.html>x='<a href=a.html>'</script ><source src=b.png srcset=b.png>"
           "<video src=a.html poster=b.png><audio src=a.html><track src=a.html>"
           "<input src=b.png><object data=a.html><a href=\"query\" href=b.png title='>'>"
           "<a href=\"a&#46;html\"><p style=\"a:url(&quot;awkward&quot;)\"><!-- <a href=a.html>"
           " --><!--><!DOCTYPE html><?x?><![CDATA[<a href=a.html>]]></a title=\">\">"
           "<style>@import 'a.html'; a{b:url( b.png )}</styles>url(newline)</style>"
           "<img srcset=\"spaced 1x, commas 2x\">< a<3 <a href='a.html>";
}

// A page of bytes picked at random from those that mean most to the reader.
std::string random_page(std::uint32_t& state, std::size_t size)
{
    static constexpr std::string_view PIECES[] = { "<", ">", "\"", "'", "=", " ", "/", "\n",
        "&amp;", "&#46;", "a", "href", "src", "srcset", "style", "base", "img", "a.html", "b.png",
        ",", "1x", "url(", ")", "<!--", "-->", "<script>", "</script>", "<style>", "</style",
        "@import", "\\", "\r\n", "!", "?" };
    std::string page;
    while (page.size() < size) {
        state = state * 1664525u + 1013904223u;
        page += PIECES[(state >> 16) % std::size(PIECES)];
    }
    return page;
}

std::vector<std::string> fixture_files()
{
    // The fixture folder sits beside this file's folder.
    const std::filesystem::path fixtures
        = std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures";
    std::vector<std::string> texts;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fixtures)) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".html" && extension != ".css")
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        texts.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return texts;
}

// With nothing replaced only BASE hrefs go, as the count says: otherwise
// the text is left byte for byte.
void expect_identity(std::string_view text, bool css)
{
    const Rewritten result = rewrite(text, css, true);
    if (result.count == 0) {
        ASSERT_EQ(result.text, text);
        return;
    }
    ASSERT_FALSE(css);
    std::string lower(text);
    for (char& c : lower)
        c = ascii_lower(c);
    ASSERT_NE(lower.find("<base"), std::string::npos);
    ASSERT_LT(result.text.size(), text.size());
}

TEST(Rewrite, NothingReplacedLeavesEveryByte)
{
    const std::vector<std::string> fixtures = fixture_files();
    ASSERT_GE(fixtures.size(), 5u);
    std::size_t asked = 0;
    for (const std::string& text : fixtures) {
        SCOPED_TRACE(text.substr(0, 60));
        for (const bool css : { false, true }) {
            expect_identity(text, css);
            asked += rewrite(text, css, true).asked.size();
        }
    }
    EXPECT_GT(asked, 20u); // the pages hold references, or this proved little

    // Every prefix cuts a tag, a value, a comment or an element somewhere.
    const std::string cases = all_case_inputs();
    for (std::size_t size = 0; size <= cases.size(); ++size) {
        SCOPED_TRACE(size);
        for (const bool css : { false, true })
            expect_identity(std::string_view(cases).substr(0, size), css);
    }

    std::uint32_t state = 7;
    for (std::size_t round = 0; round < 2000; ++round) {
        const std::string page = random_page(state, 1 + round % 200);
        SCOPED_TRACE(page);
        for (const bool css : { false, true })
            expect_identity(page, css);
    }
}

// With every reference replaced by a URL that needs escaping, the result
// holds the same references, each reading as that URL, and rewriting it again
// changes nothing.
TEST(Rewrite, ReplacedReferencesReadBackAndRewriteAlike)
{
    const ReferenceMap unblanked = [](std::string_view, ReferenceRole, std::string& replacement) {
        replacement = UNBLANKED;
        return true;
    };
    std::vector<std::string> pages = fixture_files();
    pages.push_back(all_case_inputs());
    std::uint32_t state = 11;
    for (std::size_t round = 0; round < 500; ++round)
        pages.push_back(random_page(state, 1 + round % 300));
    for (const std::string& page : pages) {
        SCOPED_TRACE(page.substr(0, 300));
        for (const bool css : { false, true }) {
            const Rewritten before = rewrite(page, css, true);
            std::string once;
            const std::size_t count
                = css ? rewrite_css(page, unblanked, once) : rewrite_html(page, unblanked, once);
            EXPECT_GE(count, before.asked.size());
            const Rewritten after = rewrite(once, css, true);
            ASSERT_EQ(after.asked.size(), before.asked.size()) << once;
            for (const Asked& asked : after.asked)
                ASSERT_EQ(asked.reference, UNBLANKED) << once;
            std::string twice;
            if (css)
                rewrite_css(once, unblanked, twice);
            else
                rewrite_html(once, unblanked, twice);
            ASSERT_EQ(twice, once);
        }
    }
}

} // namespace
} // namespace tamrix
