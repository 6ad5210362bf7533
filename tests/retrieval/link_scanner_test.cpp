#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_log.h"
#include "retrieval/job.h"
#include "retrieval/link_scanner.h"
#include "retrieval/style_sheet_scan.h"
#include "settings/settings.h"
#include "settings/string_list.h"
#include "support/list_texts.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::string_literals;

using Lines = std::vector<std::string>;

TEST(NextToken, SplitsIntoAFlatSequence)
{
    struct Case {
        const char* text;
        Lines tokens;
    };

    const Case cases[] = {
        { "", {} }, { "a", { "a" } }, { "a href=x.html", { "a", "href", "x.html" } },
        { "  a   b  ", { "a", "b", "" } }, // trailing blanks leave one empty token
        { "=", { "" } }, { "a==b", { "a", "b" } },
        { "x='a \"b\" =c' y", { "x", "a \"b\" =c", "y" } }, { "x=\"it's\"", { "x", "it's" } },
        { "x=\"\" y", { "x", "", "y" } }, { "x=\"open", { "x", "open" } },
        { "\"a\"b", { "a", "b" } },
        { "a\tb", { "a\tb" } }, // only blanks separate; the scanner turns tabs into blanks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TokenCursor cursor { c.text };
        Lines tokens;
        while (const std::optional<std::string_view> token = next_token(cursor)) {
            tokens.emplace_back(*token);
            ASSERT_LE(tokens.size(), 10u);
        }
        EXPECT_EQ(tokens, c.tokens);
        EXPECT_EQ(next_token(cursor), std::nullopt);
    }
}

TEST(NextToken, CursorsAreIndependent)
{
    const std::string one = "a b c";
    const std::string two = "x y";
    TokenCursor first { one };
    TokenCursor second { two };
    EXPECT_EQ(next_token(first), "a");
    EXPECT_EQ(next_token(second), "x");
    EXPECT_EQ(next_token(first), "b");
    EXPECT_EQ(next_token(second), "y");
    EXPECT_EQ(next_token(first), "c");
    EXPECT_EQ(next_token(second), std::nullopt);
    EXPECT_EQ(next_token(first), std::nullopt);
}

TEST(ParseTag, KindAndReference)
{
    struct Case {
        const char* tag;
        int kind;
        const char* reference; // null for TAG_NONE
    };

    const Case cases[] = {
        { "a href=\"x.html\"", TAG_LINK, "x.html" },
        { "A HREF=x.html", TAG_LINK, "x.html" },
        { "aRea sHape=rect hReF='map.html'", TAG_LINK, "map.html" },
        { " a  href = \"x.html\" ", TAG_LINK, "x.html" },
        { "a href='say \"hi\" = yes.html'", TAG_LINK, "say \"hi\" = yes.html" },
        { "a href=\"a b=c.html\"", TAG_LINK, "a b=c.html" },
        { "a title='x' href=y.html href=z.html", TAG_LINK, "y.html" },
        { "a href=\"open.html", TAG_LINK, "open.html" },
        { "a href=\"  lead.html\"", TAG_LINK, "lead.html" },
        { "a href=\"x.html#frag\"", TAG_LINK, "x.html" },
        { "a href=\"#frag\"", TAG_NONE, nullptr },
        { "a href=\"  #frag\"", TAG_NONE, nullptr },
        { "a href=\"\"", TAG_LINK, "" },
        { "a href=", TAG_NONE, nullptr },
        { "a href", TAG_NONE, nullptr },
        { "a name=top", TAG_NONE, nullptr },
        { "a src=x.html", TAG_NONE, nullptr },
        { "FRAME name=main SRC=\"main.html\"", TAG_LINK, "main.html" },
        { "img src=\"pic.gif\"", TAG_IMAGE, "pic.gif" },
        { "IMG alt=\"A picture\" width=10 SRC=p.gif", TAG_IMAGE, "p.gif" },
        { "IMG ALT=SRC src=real.gif", TAG_IMAGE, "src" },
        { "img href=x.gif", TAG_NONE, nullptr },
        { "body bgcolor=white BACKGROUND=\"bg.jpg\"", TAG_IMAGE, "bg.jpg" },
        { "body src=bg.jpg", TAG_NONE, nullptr },
        { "embed src=\"movie.swf\"", TAG_APPLET, "movie.swf" },
        { "APPLET CODEBASE=base CODE=Code.class", TAG_APPLET, "base/Code.class" },
        { "applet width=5 codebase=\"cls\" code=\"A.class#x\"", TAG_APPLET, "cls/A.class" },
        { "APPLET CODE=Code.class CODEBASE=base", TAG_APPLET, "Code.class" },
        { "applet codebase=one codebase=two code=C.class", TAG_APPLET, "one/C.class" },
        { "applet code=\" C.class\"", TAG_APPLET, " C.class" },
        { "applet codebase=#x code=C.class", TAG_NONE, nullptr },
        { "applet codebase=base", TAG_NONE, nullptr },
        { "applet code", TAG_NONE, nullptr },
        // An empty CODE names the page's folder; only a cut at '#' names nothing.
        { "applet code=\"\"", TAG_APPLET, "" },
        { "APPLET WIDTH=1 CODE=''", TAG_APPLET, "" },
        { "applet code=\"#x\"", TAG_NONE, nullptr },
        { "applet codebase=\"\" code=\"\"", TAG_APPLET, "/" },
        { "/a", TAG_NONE, nullptr },
        { "abbr href=x.html", TAG_NONE, nullptr },
        { "table background=x.gif", TAG_NONE, nullptr },
        { "!-- a href=x.html --", TAG_NONE, nullptr },
        { "", TAG_NONE, nullptr },
    };
    std::string applet = "left over";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string tag = c.tag;
        std::string_view reference;
        EXPECT_EQ(parse_tag(tag, applet, reference), c.kind);
        if (!c.reference)
            continue;
        ASSERT_NE(reference.data(), nullptr);
        EXPECT_EQ(reference, c.reference);
        // The reference lives in the caller's buffers, not in a copy.
        const bool inApplet = reference.data() == applet.c_str();
        const bool inTag
            = reference.data() >= tag.data() && reference.data() < tag.data() + tag.size() + 1;
        EXPECT_TRUE(inApplet || inTag);
        if (!inApplet) {
            EXPECT_TRUE(applet.empty()) << applet;
        }
    }
}

constexpr const char* START_URL = "http://www.host.invalid/docs/index.html";
constexpr const char* PAGE_URL = "http://www.host.invalid/docs/page.html";
constexpr const char* FOLDER = "http://www.host.invalid/docs/";
constexpr std::uint32_t ALL_KINDS = OPT_LINKS | OPT_IMAGES | OPT_APPLETS;
constexpr std::uint32_t SCOPE_UNKNOWN = 0x40000000;
constexpr std::int32_t PAGE_DEPTH = 2;

std::string want_link(const std::string& url)
{
    return "* Want link '" + url + "'!";
}

std::string want_image(const std::string& url)
{
    return "* Want image '" + url + "'!";
}

std::string want_applet(const std::string& url)
{
    return "* Want applet '" + url + "'!";
}

std::string other_host(const std::string& url)
{
    return "* '" + url + "' is on different host.";
}

std::string not_http(const std::string& url)
{
    return "* '" + url + "' is not a HTTP link.";
}

std::string unwanted_type(const std::string& url)
{
    return "* '" + url + "' has unwanted extension.";
}

std::string want_part(const std::string& url)
{
    return "* Want page part '" + url + "'!";
}

std::string in_folder(const std::string& name)
{
    return FOLDER + name;
}

// One run's job with its page taken from the queue, a recording window and a
// log that keeps every category.
class ScanSetup {
public:
    explicit ScanSetup(
        std::uint32_t flags, const char* startUrl = START_URL, const char* pageUrl = PAGE_URL)
    {
        settings.flags = flags;
        job.settings = &settings;
        job.window = &window;
        job.startUrl = startUrl;
        job.log = log_open(dir.file("run.log"), LOG_MAIN | LOG_INFO | LOG_REPLIES | LOG_DEBUG);
        job.currentEntry = list_add(job.queue, pageUrl, PAGE_DEPTH, nullptr, false);
        list_take(job.queue);
        job.currentUrl = job.currentEntry->text.c_str();
        job.currentDepth = PAGE_DEPTH;
    }

    // Stores html as the page, scans it and returns the log's lines.
    Lines scan(const std::string& html)
    {
        scan_page(job, dir.write("page.html", html), job.queue);
        return log_lines();
    }

    // Stores css as the style sheet sheetUrl, scans it and returns the log's lines.
    Lines scan_sheet(const std::string& css, const char* sheetUrl)
    {
        job.currentUrl = sheetUrl;
        const std::string file = dir.write("sheet.css", css);
        scan_style_sheet(job, file, UniqueFd(open(file.c_str(), O_RDONLY | O_CLOEXEC)), job.queue);
        return log_lines();
    }

    // The lines logged so far, without their timestamps and empty lines.
    Lines log_lines()
    {
        std::fflush(job.log->file.get());
        std::ifstream in(dir.file("run.log"), std::ios::binary);
        Lines lines;
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty())
                lines.push_back(without_timestamp(line));
        }
        return lines;
    }

    // Drops a leading "DD.MM.YYYY hh:mm:ss  ".
    static std::string without_timestamp(const std::string& line)
    {
        static constexpr std::string_view FORM = "00.00.0000 00:00:00  ";
        if (line.size() < FORM.size())
            return line;
        for (std::size_t i = 0; i < FORM.size(); ++i) {
            const bool digit = line[i] >= '0' && line[i] <= '9';
            if (FORM[i] == '0' ? !digit : line[i] != FORM[i])
                return line;
        }
        return line.substr(FORM.size());
    }

    // Texts queued behind the page.
    Lines added() const
    {
        Lines texts = test::texts_of(job.queue);
        texts.erase(texts.begin());
        return texts;
    }

    test::TempDir dir;
    test::RecordingWindow window;
    Settings settings;
    RetrievalJob job;
};

struct PageCase {
    const char* what;
    std::string html;
    Lines queued;
    Lines log;
};

void run_cases(const PageCase* cases, std::size_t count, std::uint32_t flags)
{
    for (std::size_t i = 0; i < count; ++i) {
        const PageCase& c = cases[i];
        SCOPED_TRACE(c.what);
        ScanSetup setup(flags);
        EXPECT_EQ(setup.scan(c.html), c.log);
        EXPECT_EQ(setup.added(), c.queued);
    }
}

TEST(ScanPage, ReadsTagsOutOfTheText)
{
    // A tag of exactly the limit is read; one character more and it is skipped.
    const std::string longest = "http://www.host.invalid/" + std::string(468, 'x');
    const std::string tooLong = longest + "y";
    static_assert(MAX_TAG_LENGTH == 499);
    const std::string straddling = std::string(64 * 1024 - 5, 'x') + "<a href=\"split.html\">";

    const PageCase cases[] = {
        { "tag over several lines", "<A\r\n\tHREF=\"one.html\"\n>", { in_folder("one.html") },
            { want_link(in_folder("one.html")) } },
        { "'>' inside a quoted value ends the tag", "<a href=\"b>c.html\">text", { in_folder("b") },
            { want_link(in_folder("b")) } },
        { "text, NULs and a stray '>' outside tags", "x > href=no.html \0\0<p> <img src=i.gif> y"s,
            { in_folder("i.gif") }, { want_image(in_folder("i.gif")) } },
        { "a NUL inside a tag ends the text read for its reference",
            "<a href=\"x.html\0y.html\"><img \0src=no.gif>"s, { in_folder("x.html") },
            { want_link(in_folder("x.html")) } },
        { "'<' inside a tag starts it anew", "<a href=\"lost.html\" <img src=\"kept.gif\">",
            { in_folder("kept.gif") },
            { "Tag start within tag!? May be JavaScript.", want_image(in_folder("kept.gif")) } },
        { "tag of the greatest length", "<a href=" + longest + ">", { longest },
            { want_link(longest) } },
        { "tag one character too long", "<a href=" + tooLong + "> <a", {},
            { "HTML tag too long, skipping." } },
        { "too long, then skipped up to the next '<'",
            "<a href=\"" + std::string(600, 'y') + "\" >after> <img src=\"next.gif\">",
            { in_folder("next.gif") },
            { "HTML tag too long, skipping.", want_image(in_folder("next.gif")) } },
        { "tag across two read blocks", straddling, { in_folder("split.html") },
            { want_link(in_folder("split.html")) } },
        { "empty tag, and a tag the file ends in", "<><a href=\"end.html\"", {}, {} },
        { "fragment alone ignored, fragment cut off", "<a href=\"#top\"><a href=\"x.html#s2\">",
            { in_folder("x.html") }, { want_link(in_folder("x.html")) } },
        { "applet with an empty CODE: the page's folder", "<applet code=\"\">", { FOLDER },
            { want_applet(FOLDER) } },
    };
    run_cases(cases, std::size(cases), ALL_KINDS | SCOPE_ALL);
}

// The page is read as text: a CR LF pair is one line end and so one blank in
// a tag, while a lone CR or LF is a blank of its own.
TEST(ScanPage, LineEndsInATag)
{
    const std::string url498 = "http://www.host.invalid/" + std::string(467, 'x');
    const std::string url497 = url498.substr(0, url498.size() - 1);
    static_assert(MAX_TAG_LENGTH == 499);
    const std::string tooLong = "HTML tag too long, skipping.";
    // The CR ends one read block and its LF begins the next.
    const std::string acrossBlocks
        = std::string(64 * 1024 - 500, 'x') + "<a href=" + url498 + "\r\n>";

    const PageCase cases[] = {
        { "498 characters and CR LF", "<a href=" + url498 + "\r\n>", { url498 },
            { want_link(url498) } },
        { "498 characters and CR LF across two read blocks", acrossBlocks, { url498 },
            { want_link(url498) } },
        { "497 characters and two CR LF", "<a href=" + url497 + "\r\n\r\n>", { url497 },
            { want_link(url497) } },
        { "497 characters, CR and CR LF", "<a href=" + url497 + "\r\r\n>", { url497 },
            { want_link(url497) } },
        { "498 characters, LF and CR: two line ends", "<a href=" + url498 + "\n\r>", {},
            { tooLong } },
        { "498 characters, CR and CR LF: two line ends", "<a href=" + url498 + "\r\r\n>", {},
            { tooLong } },
    };
    run_cases(cases, std::size(cases), ALL_KINDS | SCOPE_ALL);
}

// Hostile pages must not make the log grow faster than the page: each kind
// of complaint is logged at most once for one tag, however often it recurs.
TEST(ScanPage, OneComplaintOfAKindPerTag)
{
    const std::string nested = "Tag start within tag!? May be JavaScript.";
    const std::string tooLong = "HTML tag too long, skipping.";
    const PageCase cases[] = {
        { "many starts within one tag", std::string(1000, '<') + "img src=\"kept.gif\">",
            { in_folder("kept.gif") }, { nested, want_image(in_folder("kept.gif")) } },
        { "starts among text of one tag", "<a href=\"x\" <b <c <img src=\"kept.gif\">",
            { in_folder("kept.gif") }, { nested, want_image(in_folder("kept.gif")) } },
        { "each tag complains once", "<a <img src=\"one.gif\"> text <b <<img src=\"two.gif\">",
            { in_folder("one.gif"), in_folder("two.gif") },
            { nested, want_image(in_folder("one.gif")), nested,
                want_image(in_folder("two.gif")) } },
        { "starts within a tag that is then too long", "<<<" + std::string(600, 'y') + "<<<<", {},
            { nested, tooLong, nested } },
        { "a page that ends inside the tag", std::string(5000, '<'), {}, { nested } },
    };
    run_cases(cases, std::size(cases), ALL_KINDS | SCOPE_ALL);
}

TEST(ScanPage, LogStaysSmallForAPageOfTagStarts)
{
    ScanSetup setup(ALL_KINDS | SCOPE_ALL);
    const Lines log = setup.scan(std::string(std::size_t { 1 } << 18, '<'));
    EXPECT_EQ(log, Lines { "Tag start within tag!? May be JavaScript." });
    EXPECT_LT(std::filesystem::file_size(setup.dir.file("run.log")), 200u);
}

TEST(ScanPage, ResolvesOrRefusesReferences)
{
    const std::string farAway = std::string(480, 'z') + ".html";
    const PageCase cases[] = {
        { "mailto", "<a href=\"mailto:me@host.invalid\">", {},
            { not_http("mailto:me@host.invalid") } },
        { "ftp", "<a href=\"ftp://ftp.host.invalid/f.zip\">", {},
            { not_http("ftp://ftp.host.invalid/f.zip") } },
        { "network path", "<img src=\"//cdn.host.invalid/i.gif\">", {},
            { not_http("//cdn.host.invalid/i.gif") } },
        { "absolute in capitals, kept as written", "<a href=\"HTTP://www.host.invalid/Up.html\">",
            { "HTTP://www.host.invalid/Up.html" },
            { want_link("HTTP://www.host.invalid/Up.html") } },
        { "https is followed, kept as written", "<a href=\"https://www.host.invalid/s.html\">",
            { "https://www.host.invalid/s.html" },
            { want_link("https://www.host.invalid/s.html") } },
        { "http: without slashes is relative", "<a href=\"http:rel.html\">",
            { in_folder("rel.html") }, { want_link(in_folder("rel.html")) } },
        { "absolute path", "<a href=\"/root.html\">", { "http://www.host.invalid/root.html" },
            { want_link("http://www.host.invalid/root.html") } },
        { "parent folder", "<a href=\"../up.html\">", { "http://www.host.invalid/up.html" },
            { want_link("http://www.host.invalid/up.html") } },
        { "too long once resolved", "<a href=\"" + farAway + "\"><a href=\"near.html\">",
            { in_folder("near.html") },
            { "* '" + farAway + "' is too long to follow.", want_link(in_folder("near.html")) } },
    };
    run_cases(cases, std::size(cases), ALL_KINDS | SCOPE_ALL);
}

TEST(ScanPage, LinkScope)
{
    struct Case {
        std::uint32_t scope;
        const char* startUrl;
        Lines queued;
        Lines log;
    };

    const std::string below = in_folder("sub/below.html");
    const std::string top = "http://www.host.invalid/top.html";
    const std::string other = "http://other.invalid/docs/x.html";
    const std::string caps = "HTTP://WWW.HOST.INVALID/docs/caps.html";
    const std::string upward = "* '" + top + "' is upward.";
    const std::string html = "<a href=\"sub/below.html\"><a href=\"/top.html\"><a href=\"" + other
        + "\"><a href=\"" + caps + "\">";

    const Case cases[] = {
        { SCOPE_SAME_SERVER, START_URL, { below, top, caps },
            { want_link(below), want_link(top), other_host(other), want_link(caps) } },
        // A site that moved to https: its links are on the same server and below.
        { SCOPE_DOWN, "https://www.host.invalid/docs/", { below, caps },
            { want_link(below), upward, other_host(other), want_link(caps) } },
        { SCOPE_DOWN, START_URL, { below, caps },
            { want_link(below), upward, other_host(other), want_link(caps) } },
        { SCOPE_ALL, START_URL, { below, top, other, caps },
            { want_link(below), want_link(top), want_link(other), want_link(caps) } },
        { SCOPE_UNKNOWN, START_URL, {}, {} },
        { OPT_SCOPE_MASK, START_URL, {}, {} },
        // Judged against the start URL, not the page.
        { SCOPE_SAME_SERVER, "http://other.invalid/", { other },
            { other_host(below), other_host(top), want_link(other), other_host(caps) } },
        { SCOPE_DOWN, "http://other.invalid/docs/", { other },
            { other_host(below), other_host(top), want_link(other), other_host(caps) } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.scope << " " << c.startUrl);
        ScanSetup setup(OPT_LINKS | c.scope, c.startUrl);
        EXPECT_EQ(setup.scan(html), c.log);
        EXPECT_EQ(setup.added(), c.queued);
    }
}

// A site on an IPv6 literal: its links resolve against the page with the
// authority whole, and the scopes know every spelling of the address as the
// start URL's server and folder tree.
TEST(ScanPage, LinkScopeOnAnIpv6Literal)
{
    struct Case {
        std::uint32_t scope;
        Lines queued;
        Lines log;
    };

    const char* page = "http://[::1]:8080/d/p.html";
    const std::string near = "http://[::1]:8080/d/q.html";
    const std::string top = "http://[::1]:8080/r";
    const std::string spelt = "http://[0:0::1]:8080/d/e/s.html";
    const std::string other = "http://[::2]/s";
    const std::string dotted = "http://127.0.0.1:8080/d/q.html";
    const std::string html = "<a href=\"q.html\"><a href=\"/r\"><a href=\"" + spelt
        + "\"><a href=\"" + other + "\"><a href=\"" + dotted + "\">"
        + "<a href=\"//[::2]/s\"><script src=\"//[::2]/s.js\"></script>"
        + "<script src=\"//[0::1]:8080/t.js\"></script>";
    // A network-path reference is a part's only: it takes the page's scheme.
    const std::string part = "http://[0::1]:8080/t.js";
    const std::string otherPart = "http://[::2]/s.js";
    const std::string upward = "* '" + top + "' is upward.";

    const Case cases[] = {
        { SCOPE_SAME_SERVER, { near, top, spelt, part },
            { want_link(near), want_link(top), want_link(spelt), other_host(other),
                other_host(dotted), not_http("//[::2]/s"), other_host(otherPart),
                want_part(part) } },
        { SCOPE_DOWN, { near, spelt, part },
            { want_link(near), upward, want_link(spelt), other_host(other), other_host(dotted),
                not_http("//[::2]/s"), other_host(otherPart), want_part(part) } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.scope);
        ScanSetup setup(OPT_LINKS | OPT_PAGE_PARTS | c.scope, page, page);
        EXPECT_EQ(setup.scan(html), c.log);
        EXPECT_EQ(setup.added(), c.queued);
    }
}

TEST(ScanPage, TypeFilterAppliesToLinksOnly)
{
    struct Case {
        std::uint32_t types;
        std::optional<std::string> ext;
        std::optional<std::string> exclExt;
        Lines queued;
        Lines log;
    };

    const std::string page = in_folder("a.html");
    const std::string archive = in_folder("b.zip");
    const std::string folder = in_folder("dir/"); // no extension counts as html
    const std::string image = in_folder("i.gif");
    const std::string html
        = "<a href=\"a.html\"><a href=\"b.zip\"><a href=\"dir/\"><img src=\"i.gif\">";

    const Case cases[] = {
        { 0, "html", "zip", { page, archive, folder, image },
            { want_link(page), want_link(archive), want_link(folder), want_image(image) } },
        { OPT_TYPES_INCLUDING, "html htm", "html", { page, folder, image },
            { want_link(page), unwanted_type(archive), want_link(folder), want_image(image) } },
        { OPT_TYPES_INCLUDING, std::nullopt, "zip", { image },
            { unwanted_type(page), unwanted_type(archive), unwanted_type(folder),
                want_image(image) } },
        { OPT_TYPES_EXCLUDING, "zip", "zip;gif", { page, folder, image },
            { want_link(page), unwanted_type(archive), want_link(folder), want_image(image) } },
        { OPT_TYPES_EXCLUDING, "zip", std::nullopt, { page, archive, folder, image },
            { want_link(page), want_link(archive), want_link(folder), want_image(image) } },
        { OPT_TYPES_MASK, "html zip", "gif", { image },
            { unwanted_type(page), unwanted_type(archive), unwanted_type(folder),
                want_image(image) } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
            << std::hex << c.types << " " << c.ext.value_or("-") << " " << c.exclExt.value_or("-"));
        ScanSetup setup(OPT_LINKS | OPT_IMAGES | SCOPE_ALL | c.types);
        setup.settings.ext.assign(c.ext);
        setup.settings.exclExt.assign(c.exclExt);
        EXPECT_EQ(setup.scan(html), c.log);
        EXPECT_EQ(setup.added(), c.queued);
    }
}

TEST(ScanPage, ImagesAndAppletsOfOtherServers)
{
    struct Case {
        std::uint32_t others;
        Lines queued;
        Lines log;
    };

    // The start URL lies elsewhere: images and applets go by the page's host,
    // and the link scope plays no part.
    const std::string local = in_folder("local.gif");
    const std::string far = "http://img.invalid/far.gif";
    const std::string movie = "http://www.host.invalid/m.swf";
    const std::string applet = "http://cdn.invalid/classes/A.class";
    const std::string html = "<img src=\"local.gif\"><img src=\"" + far + "\"><embed src=\"" + movie
        + "\"><applet codebase=\"http://cdn.invalid/classes\" code=\"A.class\">";

    const Case cases[] = {
        { 0, { local, movie },
            { want_image(local), other_host(far), want_applet(movie), other_host(applet) } },
        { OPT_IMAGES_OTHER_SERVERS, { local, far, movie },
            { want_image(local), want_image(far), want_applet(movie), other_host(applet) } },
        { OPT_APPLETS_OTHER_SERVERS, { local, movie, applet },
            { want_image(local), other_host(far), want_applet(movie), want_applet(applet) } },
        { OPT_IMAGES_OTHER_SERVERS | OPT_APPLETS_OTHER_SERVERS, { local, far, movie, applet },
            { want_image(local), want_image(far), want_applet(movie), want_applet(applet) } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.others);
        ScanSetup setup(
            OPT_IMAGES | OPT_APPLETS | SCOPE_UNKNOWN | c.others, "http://start.invalid/");
        EXPECT_EQ(setup.scan(html), c.log);
        EXPECT_EQ(setup.added(), c.queued);
        for (const StringEntry* entry = setup.job.queue.head->next; entry; entry = entry->next) {
            SCOPED_TRACE(entry->text);
            EXPECT_EQ(entry->depth, 0);
            EXPECT_EQ(entry->parent, setup.job.currentEntry);
        }
    }
}

TEST(ScanPage, DisabledKindsAreDroppedSilently)
{
    struct Case {
        std::uint32_t kinds;
        Lines queued;
        Lines log;
    };

    const std::string html = "<a href=\"l.html\"><a href=\"mailto:x@y.invalid\"><img src=\"i.gif\">"
                             "<img src=\"ftp://f.invalid/i.gif\"><embed src=\"e.swf\">"
                             "<applet code=\"A.class\">";

    const Case cases[] = {
        { 0, {}, {} },
        { OPT_LINKS, { in_folder("l.html") },
            { want_link(in_folder("l.html")), not_http("mailto:x@y.invalid") } },
        { OPT_IMAGES, { in_folder("i.gif") },
            { want_image(in_folder("i.gif")), not_http("ftp://f.invalid/i.gif") } },
        { OPT_APPLETS, { in_folder("e.swf"), in_folder("A.class") },
            { want_applet(in_folder("e.swf")), want_applet(in_folder("A.class")) } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kinds);
        ScanSetup setup(SCOPE_ALL | OPT_IMAGES_OTHER_SERVERS | OPT_APPLETS_OTHER_SERVERS | c.kinds);
        EXPECT_EQ(setup.scan(html), c.log);
        EXPECT_EQ(setup.added(), c.queued);
        EXPECT_EQ(setup.window.notifications().size(), c.queued.empty() ? 0u : 1u);
    }
}

TEST(ScanPage, DuplicatesAreWantedButNotQueued)
{
    ScanSetup setup(ALL_KINDS | SCOPE_SAME_SERVER);
    const std::string old = in_folder("old.html");
    list_add(setup.job.queue, old, PAGE_DEPTH, nullptr, false);

    const Lines log = setup.scan("<a href=\"page.html\"><a href=\"" + std::string(PAGE_URL)
        + "\"><a href=\"new.html\"><a href=\"NEW.html\"><img src=\"new.html\">"
          "<a href=\"old.html\">");
    const Lines expected
        = { want_link(PAGE_URL), want_link(PAGE_URL), want_link(in_folder("new.html")),
              want_link(in_folder("NEW.html")), want_image(in_folder("new.html")), want_link(old) };
    EXPECT_EQ(log, expected);
    EXPECT_EQ(setup.added(), (Lines { old, in_folder("new.html") }));
    const auto seen = setup.window.notifications();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].queued, Lines { in_folder("new.html") });
}

TEST(ScanPage, OneNotificationForAllNewEntries)
{
    ScanSetup setup(ALL_KINDS | SCOPE_SAME_SERVER);
    const std::string html = "<body background=\"bg.jpg\"><a href=\"one.html\">"
                             "<a href=\"http://elsewhere.invalid/\"><img src=\"logo.png\">"
                             "<a href=\"two.html\"><a href=\"one.html\"><frame src=\"three.html\">";
    setup.scan(html);

    const Lines expected = { in_folder("bg.jpg"), in_folder("one.html"), in_folder("logo.png"),
        in_folder("two.html"), in_folder("three.html") };
    EXPECT_EQ(setup.added(), expected);
    auto seen = setup.window.notifications();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, test::Notification::QUEUED);
    EXPECT_EQ(seen[0].queued, expected);

    const std::int32_t depths[] = { 0, PAGE_DEPTH + 1, 0, PAGE_DEPTH + 1, PAGE_DEPTH + 1 };
    const StringEntry* entry = setup.job.queue.head->next;
    for (const std::int32_t depth : depths) {
        ASSERT_NE(entry, nullptr);
        SCOPED_TRACE(entry->text);
        EXPECT_EQ(entry->depth, depth);
        EXPECT_EQ(entry->parent, setup.job.currentEntry);
        EXPECT_EQ(entry->state, ENTRY_PENDING);
        entry = entry->next;
    }
    EXPECT_EQ(setup.job.queue.pending, 5);

    // The same page again adds nothing and so tells the window nothing.
    setup.scan(html);
    EXPECT_EQ(setup.window.notifications().size(), 1u);

    // Without a window the entries are still queued.
    setup.job.window = nullptr;
    setup.scan("<a href=\"four.html\">");
    EXPECT_EQ(setup.added().back(), in_folder("four.html"));
}

TEST(ScanPage, UnreadablePageIsLogged)
{
    ScanSetup setup(ALL_KINDS | SCOPE_ALL);
    const std::string missing = setup.dir.file("gone/page.html");
    scan_page(setup.job, missing, setup.job.queue);
    EXPECT_EQ(setup.log_lines(), Lines { "Can't open '" + missing + "'!" });
    EXPECT_TRUE(setup.added().empty());
    EXPECT_TRUE(setup.window.notifications().empty());
}

constexpr std::uint32_t WITH_PARTS = ALL_KINDS | SCOPE_ALL | OPT_PAGE_PARTS;

TEST(ScanPageParts, TagsAndAttributesThatNamePageParts)
{
    const PageCase cases[] = {
        { "style sheet, rel in any case and among others",
            "<link rel=\"stylesheet\" href=\"s.css\"><LINK REL=\"Alternate StyleSheet\" "
            "HREF=\"alt.css\"><link rel=alternate href=\"feed.xml\">",
            { in_folder("s.css"), in_folder("alt.css") },
            { want_part(in_folder("s.css")), want_part(in_folder("alt.css")) } },
        { "icons and preloads, rel after href",
            "<link rel=\"shortcut icon\" href=\"/favicon.ico\"><link href=\"t.png\" "
            "rel=apple-touch-icon><link rel=preload href=f.woff2 as=font>"
            "<link rel=modulepreload href=m.js>",
            { "http://www.host.invalid/favicon.ico", in_folder("t.png"), in_folder("f.woff2"),
                in_folder("m.js") },
            { want_part("http://www.host.invalid/favicon.ico"), want_part(in_folder("t.png")),
                want_part(in_folder("f.woff2")), want_part(in_folder("m.js")) } },
        { "script with a boolean attribute before src, and an inline script",
            "<script async src=\"app.js\"></script><script>var a = 1;</script>",
            { in_folder("app.js") }, { want_part(in_folder("app.js")) } },
        { "img: src as an image, then every srcset candidate",
            "<img src=\"i.png\" srcset=\"i2.png 2x, a,b.png 3x\">",
            { in_folder("i.png"), in_folder("i2.png"), in_folder("a,b.png") },
            { want_image(in_folder("i.png")), want_part(in_folder("i2.png")),
                want_part(in_folder("a,b.png")) } },
        { "source, video, audio, track",
            "<picture><source srcset=\"p.webp 1x, p2.webp 2x\" type=\"image/webp\"></picture>"
            "<video src=v.mp4 poster=\"poster.jpg\"><source src=\"v.webm\">"
            "<track src=\"sub.vtt\"></video><audio src=\"a.ogg\">",
            { in_folder("p.webp"), in_folder("p2.webp"), in_folder("v.mp4"),
                in_folder("poster.jpg"), in_folder("v.webm"), in_folder("sub.vtt"),
                in_folder("a.ogg") },
            { want_part(in_folder("p.webp")), want_part(in_folder("p2.webp")),
                want_part(in_folder("v.mp4")), want_part(in_folder("poster.jpg")),
                want_part(in_folder("v.webm")), want_part(in_folder("sub.vtt")),
                want_part(in_folder("a.ogg")) } },
        { "input only as an image, object data",
            "<input type=\"IMAGE\" src=\"go.gif\"><input type=text src=\"no.gif\">"
            "<object data=\"o.svg\">",
            { in_folder("go.gif"), in_folder("o.svg") },
            { want_part(in_folder("go.gif")), want_part(in_folder("o.svg")) } },
        { "style attribute on any tag, beside the tag's link",
            "<a href=\"x.html\" style=\"background: url('y.png')\">"
            "<div style=\"background:url(&quot;z.png&quot;)\">",
            { in_folder("x.html"), in_folder("y.png"), in_folder("z.png") },
            { want_link(in_folder("x.html")), want_part(in_folder("y.png")),
                want_part(in_folder("z.png")) } },
        { "character references decoded, blanks around cut, fragments cut",
            "<script src=\" q.js?a=1&amp;b=2&#38;c \"></script><link rel=icon href=\"i.svg#x\">",
            { in_folder("q.js?a=1&b=2&c"), in_folder("i.svg") },
            { want_part(in_folder("q.js?a=1&b=2&c")), want_part(in_folder("i.svg")) } },
        { "data: URLs pass silently, other schemes are refused",
            "<img srcset=\"data:image/png;base64,AAAA 1x, real.png 2x\">"
            "<iframe src=\"javascript:void(0)\"><script src=\"#\"></script>",
            { in_folder("real.png") },
            { want_part(in_folder("real.png")), not_http("javascript:void(0)") } },
        { "network-path reference takes the page's scheme",
            "<script src=\"//www.host.invalid/lib.js\"></script>",
            { "http://www.host.invalid/lib.js" }, { want_part("http://www.host.invalid/lib.js") } },
        { "STYLE element: imports and images, then tags again",
            "<style type=\"text/css\">@import \"imp.css\";\nbody { background: url(b.png) }\n"
            "p<q { } <!-- --></STYLE ><a href=\"after.html\">",
            { in_folder("imp.css"), in_folder("b.png"), in_folder("after.html") },
            { want_part(in_folder("imp.css")), want_part(in_folder("b.png")),
                want_link(in_folder("after.html")) } },
        { "a STYLE tag inside script code opens no sheet",
            "<script>e.innerHTML = \"<style>\" + css;</script><a href=\"after.html\">",
            { in_folder("after.html") }, { want_link(in_folder("after.html")) } },
        { "no tags inside a STYLE element",
            "<style> <img src=\"no.gif\"> </styles> </style><img src=\"yes.gif\">",
            { in_folder("yes.gif") }, { want_image(in_folder("yes.gif")) } },
    };
    run_cases(cases, std::size(cases), WITH_PARTS);
}

TEST(ScanPageParts, RulesOfInlineImages)
{
    const std::string far = "http://cdn.invalid/lib.js";
    const std::string html = "<iframe src=\"inner.html\"><script src=\"" + far
        + "\"></script><link rel=stylesheet href=\"s.css\">";
    {
        SCOPED_TRACE("same server only; the link scope plays no part; a frame is a link step");
        ScanSetup setup(OPT_PAGE_PARTS | SCOPE_UNKNOWN, "http://start.invalid/");
        EXPECT_EQ(setup.scan(html),
            (Lines { want_part(in_folder("inner.html")), other_host(far),
                want_part(in_folder("s.css")) }));
        const StringEntry* frame = setup.job.queue.head->next;
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->depth, PAGE_DEPTH + 1);
        ASSERT_NE(frame->next, nullptr);
        EXPECT_EQ(frame->next->depth, 0);
        EXPECT_EQ(frame->next->parent, setup.job.currentEntry);
    }
    {
        SCOPED_TRACE("other servers with images from other servers");
        ScanSetup setup(OPT_PAGE_PARTS | OPT_IMAGES_OTHER_SERVERS);
        setup.scan(html);
        EXPECT_EQ(setup.added(), (Lines { in_folder("inner.html"), far, in_folder("s.css") }));
    }
    {
        SCOPED_TRACE("the type filter applies");
        ScanSetup setup(OPT_PAGE_PARTS | OPT_TYPES_INCLUDING);
        setup.settings.ext.set("css");
        EXPECT_EQ(setup.scan(html),
            (Lines { unwanted_type(in_folder("inner.html")), other_host(far),
                want_part(in_folder("s.css")) }));
    }
}

TEST(ScanPageParts, WithoutTheSwitchThePageGivesTodaysEntries)
{
    const std::string html
        = "<link rel=stylesheet href=\"s.css\"><style>@import \"i.css\";"
          "</style><img src=\"i.png\" srcset=\"j.png 2x\" style=\"x:url(k.png)\">"
          "<script src=\"a.js\"></script><a href=\"b.html\">";
    ScanSetup setup(ALL_KINDS | SCOPE_ALL);
    EXPECT_EQ(setup.scan(html),
        (Lines { want_image(in_folder("i.png")), want_link(in_folder("b.html")) }));
    EXPECT_EQ(setup.added(), (Lines { in_folder("i.png"), in_folder("b.html") }));
}

TEST(ScanPageParts, LongerTagsAndTheStyleEndAcrossBlocks)
{
    const std::string b = std::string(300, 'b') + ".png";
    const std::string c = std::string(300, 'c') + ".png";
    const std::string srcset = "a.png 1x, " + b + " 2x, " + c + " 3x";
    const std::string straddling
        = "<style>" + std::string(64 * 1024 - 10, ' ') + "url(c.png)</st" + "yle><a href=d.html>";
    const PageCase cases[] = {
        { "a tag beyond the page limit is read", "<img srcset=\"" + srcset + "\">",
            { in_folder("a.png"), in_folder(b), in_folder(c) },
            { want_part(in_folder("a.png")), want_part(in_folder(b)), want_part(in_folder(c)) } },
        { "one beyond the longer limit is not",
            "<img srcset=\"" + std::string(MAX_PART_TAG_LENGTH, 'x') + "\"><a href=e.html>",
            { in_folder("e.html") },
            { "HTML tag too long, skipping.", want_link(in_folder("e.html")) } },
        { "\"</style\" split by the read block", straddling,
            { in_folder("c.png"), in_folder("d.html") },
            { want_part(in_folder("c.png")), want_link(in_folder("d.html")) } },
    };
    run_cases(cases, std::size(cases), WITH_PARTS);
}

TEST(ScanStyleSheet, ReferencesResolveAgainstTheSheet)
{
    ScanSetup setup(OPT_PAGE_PARTS);
    const char* sheet = "http://www.host.invalid/docs/css/site.css";
    const Lines log = setup.scan_sheet(
        "@import \"base.css\";\n@import url(../print.css) print;\n/* url(no.png) */\n"
        ".a { background: url( \"../img/a.png\" ) }\n"
        "@font-face { src: url(f.woff2) format(\"woff2\"), url(data:font/woff2;base64,AA) }\n"
        ".b { background: url(http://cdn.invalid/b.png) }\n",
        sheet);
    const std::string base = "http://www.host.invalid/docs/css/base.css";
    const std::string print = "http://www.host.invalid/docs/print.css";
    const std::string image = "http://www.host.invalid/docs/img/a.png";
    const std::string font = "http://www.host.invalid/docs/css/f.woff2";
    EXPECT_EQ(log,
        (Lines { want_part(base), want_part(print), want_part(image), want_part(font),
            other_host("http://cdn.invalid/b.png") }));
    EXPECT_EQ(setup.added(), (Lines { base, print, image, font }));
    for (const StringEntry* entry = setup.job.queue.head->next; entry; entry = entry->next)
        EXPECT_EQ(entry->depth, 0) << entry->text;
    const auto seen = setup.window.notifications();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].queued, (Lines { base, print, image, font }));
}

// Depth as shown, then the depth a scan of the entry is judged by: parts of a
// page share its scan depth; what a part names, a sheet's references or
// anything in a part that came as a page, is a step beyond the part.
TEST(ScanDepths, OfWhatPagesSheetsAndPartsName)
{
    struct Case {
        const char* what;
        std::int32_t depth; // of the item scanned
        std::int32_t scanDepth;
        bool sheet;
        Lines queued; // "name depth scanDepth"
    };

    const std::string html = "<a href=\"l.html\"><img src=\"i.gif\"><script src=\"s.js\">"
                             "</script><iframe src=\"f.html\"><style>@import \"st.css\";</style>";
    const std::string css = "@import \"imp.css\";\np { background: url(b.png) }\n";
    const Case cases[] = {
        { "a page", 2, 2, false,
            { "l.html 3 3", "i.gif 0 0", "s.js 0 2", "f.html 3 3", "st.css 0 2" } },
        { "a part that came as a page", 0, 2, false,
            { "l.html 1 3", "i.gif 0 0", "s.js 0 3", "f.html 1 3", "st.css 0 3" } },
        { "a page's sheet", 0, 2, true, { "imp.css 0 3", "b.png 0 3" } },
        { "a sheet reached by a link", 2, 2, true, { "imp.css 0 3", "b.png 0 3" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanSetup setup(WITH_PARTS);
        setup.job.currentDepth = c.depth;
        setup.job.currentScanDepth = c.scanDepth;
        if (c.sheet)
            setup.scan_sheet(css, "http://www.host.invalid/docs/sheet.css");
        else
            setup.scan(html);
        Lines queued;
        for (const StringEntry* entry = setup.job.queue.head->next; entry; entry = entry->next) {
            queued.push_back(entry->text.substr(std::string_view(FOLDER).size()) + " "
                + std::to_string(entry->depth) + " " + std::to_string(entry->scanDepth));
        }
        EXPECT_EQ(queued, c.queued);
    }
}

TEST(ScanStyleSheet, UnreadableSheetIsLogged)
{
    ScanSetup setup(OPT_PAGE_PARTS);
    const std::string missing = setup.dir.file("gone/sheet.css");
    scan_style_sheet(setup.job, missing, UniqueFd(), setup.job.queue);
    EXPECT_EQ(setup.log_lines(), Lines { "Can't open '" + missing + "'!" });
    EXPECT_TRUE(setup.window.notifications().empty());
}

} // namespace
} // namespace tamrix
