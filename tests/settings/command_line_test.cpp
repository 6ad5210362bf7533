#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "settings/command_line.h"
#include "support/list_texts.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using test::texts_of;

// The state the command line meets after a start with no profile file.
void apply_start_defaults(Settings& settings)
{
    settings.flags = DEFAULT_FLAGS;
    settings.logMask = DEFAULT_LOG_MASK;
    settings.maxDepth = DEFAULT_MAX_DEPTH;
    settings.connections = DEFAULT_CONNECTIONS;
}

std::vector<const char*> argv_of(const std::vector<std::string>& args)
{
    std::vector<const char*> argv { "tamrix" };
    for (const auto& arg : args)
        argv.push_back(arg.c_str());
    return argv;
}

int parse(const std::vector<std::string>& args, StringList& urls, Settings& settings,
    CommandLineError* error = nullptr)
{
    const std::vector<const char*> argv = argv_of(args);
    return parse_command_line(static_cast<int>(argv.size()), argv.data(), urls, settings, error);
}

std::string describe(const std::vector<std::string>& args)
{
    std::string text;
    for (const auto& arg : args)
        text += "[" + arg + "] ";
    return text;
}

constexpr std::uint32_t DEF = DEFAULT_FLAGS;

TEST(CommandLine, OptionBitsAndResults)
{
    struct Case {
        std::vector<std::string> args;
        int result;
        std::uint32_t flags;
        bool interceptHttps = false;
        bool keepAlive = false;
        bool continueRuns = false;
    };

    const Case cases[] = {
        { {}, 0, DEF },
        // applets
        { { "-a" }, 0, DEF | OPT_APPLETS },
        { { "-a+" }, 0, DEF | OPT_APPLETS },
        { { "-A" }, 0, DEF | OPT_APPLETS },
        { { "-aa" }, 0, DEF | OPT_APPLETS | OPT_APPLETS_OTHER_SERVERS },
        { { "-aa", "-a" }, 0, DEF | OPT_APPLETS },
        { { "-aa", "-a-" }, 0, DEF },
        { { "-a+whatever" }, 0, DEF | OPT_APPLETS },
        { { "-ab" }, 1, DEF },
        { { "-aA" }, 1, DEF },
        // images
        { { "-i-" }, 0, DEF & ~OPT_IMAGES },
        { { "-ia" }, 0, DEF | OPT_IMAGES_OTHER_SERVERS },
        { { "-ia", "-i+" }, 0, DEF },
        { { "-ia", "-I-" }, 0, DEF & ~OPT_IMAGES },
        { { "-iq" }, 1, DEF },
        // links and scope
        { { "-l" }, 1, DEF },
        { { "-LA" }, 1, DEF },
        { { "-la" }, 0, DEF | SCOPE_ALL },
        { { "-ld" }, 0, DEF | SCOPE_DOWN },
        { { "-Lds" }, 0, DEF | SCOPE_DOWN },
        { { "-la", "-ls" }, 0, DEF | SCOPE_SAME_SERVER },
        { { "-l-" }, 0, DEF & ~OPT_LINKS },
        { { "-la", "-l-" }, 0, (DEF & ~OPT_LINKS) | SCOPE_ALL },
        { { "-l-", "-ld" }, 0, DEF | SCOPE_DOWN },
        { { "-lx" }, 1, DEF },
        // proxy and modified-only switches
        { { "-p" }, 0, DEF | OPT_PROXY },
        { { "-p+abc" }, 0, DEF | OPT_PROXY },
        { { "-P", "-p-" }, 0, DEF },
        { { "-pf" }, 1, DEF },
        { { "-u-" }, 0, DEF & ~OPT_MODIFIED_ONLY },
        { { "-u-", "-U" }, 0, DEF },
        { { "-ux" }, 1, DEF },
        // page parts: a switch like -u, off by default
        { { "-r" }, 0, DEF | OPT_PAGE_PARTS },
        { { "-r+" }, 0, DEF | OPT_PAGE_PARTS },
        { { "-R" }, 0, DEF | OPT_PAGE_PARTS },
        { { "-R+" }, 0, DEF | OPT_PAGE_PARTS },
        { { "-r+css" }, 0, DEF | OPT_PAGE_PARTS },
        { { "-r-" }, 0, DEF },
        { { "-r", "-r-" }, 0, DEF },
        { { "-r", "-R-" }, 0, DEF },
        { { "-r-", "-r" }, 0, DEF | OPT_PAGE_PARTS },
        { { "-r-x" }, 0, DEF },
        { { "-ia", "-r", "-i-" }, 0, (DEF & ~OPT_IMAGES) | OPT_PAGE_PARTS },
        { { "-ra" }, 1, DEF },
        { { "-rx" }, 1, DEF },
        { { "-r1" }, 1, DEF },
        { { "-r " }, 1, DEF },
        { { "-r", "-rq" }, 1, DEF | OPT_PAGE_PARTS },
        // HTTPS browsing: a switch of its own, off by default, no flag bit
        { { "-b" }, 0, DEF, true },
        { { "-b+" }, 0, DEF, true },
        { { "-B" }, 0, DEF, true },
        { { "-b+x" }, 0, DEF, true },
        { { "-b-" }, 0, DEF, false },
        { { "-b", "-b-" }, 0, DEF, false },
        { { "-B", "-b-x" }, 0, DEF, false },
        { { "-b-", "-b" }, 0, DEF, true },
        { { "-b", "-p-", "-r" }, 0, DEF | OPT_PAGE_PARTS, true },
        { { "-bx" }, 1, DEF, false },
        { { "-b1" }, 1, DEF, false },
        { { "-ba" }, 1, DEF, false },
        { { "-b", "-bq" }, 1, DEF, true },
        { { "-b", "-q", "-b-" }, 1, DEF, true },
        // keep-alive: the same kind of switch, apart from the HTTPS one
        { { "-k" }, 0, DEF, false, true },
        { { "-k+" }, 0, DEF, false, true },
        { { "-K" }, 0, DEF, false, true },
        { { "-k-" }, 0, DEF, false, false },
        { { "-k", "-k-" }, 0, DEF, false, false },
        { { "-k-", "-K+" }, 0, DEF, false, true },
        { { "-k", "-b-" }, 0, DEF, false, true },
        { { "-b", "-k-" }, 0, DEF, true, false },
        { { "-b", "-k", "-p" }, 0, DEF | OPT_PROXY, true, true },
        { { "-kx" }, 1, DEF, false, false },
        { { "-k1" }, 1, DEF, false, false },
        { { "-ka" }, 1, DEF, false, false },
        { { "-k", "-kq" }, 1, DEF, false, true },
        // continuing: one more switch of its own, beside the other two
        { { "-j" }, 0, DEF, false, false, true },
        { { "-j+" }, 0, DEF, false, false, true },
        { { "-J" }, 0, DEF, false, false, true },
        { { "-j-" }, 0, DEF, false, false, false },
        { { "-j", "-j-" }, 0, DEF, false, false, false },
        { { "-j-", "-J+" }, 0, DEF, false, false, true },
        { { "-j", "-k-", "-b-" }, 0, DEF, false, false, true },
        { { "-b", "-k", "-j-" }, 0, DEF, true, true, false },
        { { "-j", "-u-" }, 0, DEF & ~OPT_MODIFIED_ONLY, false, false, true },
        { { "-jx" }, 1, DEF, false, false, false },
        { { "-j1" }, 1, DEF, false, false, false },
        { { "-j", "-jq" }, 1, DEF, false, false, true },
        // limits
        { { "-d3" }, 0, DEF | OPT_MAX_DEPTH },
        { { "-d3", "-d-" }, 0, DEF },
        { { "-d" }, 1, DEF },
        { { "-dx" }, 1, DEF },
        { { "-d0" }, 1, DEF | OPT_MAX_DEPTH },
        { { "-s1000" }, 0, DEF | OPT_MAX_SIZE },
        { { "-s1000", "-S-" }, 0, DEF },
        { { "-s" }, 1, DEF },
        { { "-s0" }, 1, DEF | OPT_MAX_SIZE },
        // type filter
        { { "-egif" }, 0, DEF | OPT_TYPES_INCLUDING },
        { { "-xzip" }, 0, DEF | OPT_TYPES_EXCLUDING },
        { { "-egif", "-xzip" }, 0, DEF | OPT_TYPES_EXCLUDING },
        { { "-egif", "-x" }, 0, DEF },
        { { "-xzip", "-e" }, 0, DEF },
        // unknown letters and the lone minus
        { { "-" }, 1, DEF },
        { { "-q" }, 1, DEF },
        { { "-1" }, 1, DEF },
        // processing stops at the first invalid option; earlier ones stay done
        { { "-p", "-q", "-a" }, 1, DEF | OPT_PROXY },
        { { "-q", "-p" }, 1, DEF },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.args));
        Settings settings;
        apply_start_defaults(settings);
        StringList urls;
        EXPECT_EQ(parse(c.args, urls, settings), c.result);
        EXPECT_EQ(settings.flags.load(), c.flags) << std::hex << settings.flags.load();
        EXPECT_EQ(settings.interceptHttps.load(), c.interceptHttps);
        EXPECT_EQ(settings.keepAlive.load(), c.keepAlive);
        EXPECT_EQ(settings.continueRuns.load(), c.continueRuns);
        EXPECT_EQ(settings.waitMillis.load(), 0u);
        EXPECT_FALSE(settings.urlsOnCommandLine);
        EXPECT_EQ(urls.head, nullptr);
    }
}

TEST(CommandLine, Numbers)
{
    struct Case {
        std::vector<std::string> args;
        int result;
        std::uint32_t maxDepth;
        std::uint32_t maxSize;
        std::uint16_t listenPort;
    };

    const Case cases[] = {
        { { "-d3", "-d-" }, 0, 3, 0, 0 },
        { { "-d12levels" }, 0, 12, 0, 0 },
        { { "-d99999999999" }, 0, 4294967295u, 0, 0 },
        { { "-d0" }, 1, 0, 0, 0 },
        { { "-d007" }, 0, 7, 0, 0 },
        { { "-s65536" }, 0, 1, 65536, 0 },
        { { "-s5", "-s0" }, 1, 1, 0, 0 },
        { { "-n" }, 0, 1, 0, 0 },
        { { "-nabc" }, 0, 1, 0, 0 },
        { { "-n8080" }, 0, 1, 0, 8080 },
        { { "-N8080x" }, 0, 1, 0, 8080 },
        { { "-n70000" }, 0, 1, 0, 4464 },
        { { "-n-5" }, 0, 1, 0, 0 },
        { { "-n99999999999" }, 0, 1, 0, 65535 },
        { { "-n8080", "-n" }, 0, 1, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.args));
        Settings settings;
        apply_start_defaults(settings);
        StringList urls;
        EXPECT_EQ(parse(c.args, urls, settings), c.result);
        EXPECT_EQ(settings.maxDepth.load(), c.maxDepth);
        EXPECT_EQ(settings.maxSize.load(), c.maxSize);
        EXPECT_EQ(settings.listenPort.load(), c.listenPort);
    }
}

// -c takes 1 to 16 fetches at once, read from the leading digits as -d and -s
// read theirs; anything else is refused and leaves the value as it was.
TEST(CommandLine, Connections)
{
    struct Case {
        std::vector<std::string> args;
        int result;
        std::uint32_t connections;
    };

    const Case cases[] = {
        { { "-c1" }, 0, 1 },
        { { "-c6" }, 0, 6 },
        { { "-c16" }, 0, 16 },
        { { "-C4" }, 0, 4 },
        { { "-c016" }, 0, 16 },
        { { "-c8x" }, 0, 8 },
        { { "-c12fetches" }, 0, 12 },
        { { "-c4", "-c12" }, 0, 12 },
        { { "-c0" }, 1, DEFAULT_CONNECTIONS },
        { { "-c17" }, 1, DEFAULT_CONNECTIONS },
        { { "-c99999999999" }, 1, DEFAULT_CONNECTIONS },
        { { "-c" }, 1, DEFAULT_CONNECTIONS },
        { { "-cx" }, 1, DEFAULT_CONNECTIONS },
        { { "-c-" }, 1, DEFAULT_CONNECTIONS },
        { { "-c+4" }, 1, DEFAULT_CONNECTIONS },
        { { "-c 4" }, 1, DEFAULT_CONNECTIONS },
        { { "-c-4" }, 1, DEFAULT_CONNECTIONS },
        // a refusal stops the parse but keeps what came before
        { { "-c3", "-c0" }, 1, 3 },
        { { "-c3", "-q", "-c9" }, 1, 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.args));
        Settings settings;
        apply_start_defaults(settings);
        StringList urls;
        EXPECT_EQ(parse(c.args, urls, settings), c.result);
        EXPECT_EQ(settings.connections.load(), c.connections);
        EXPECT_EQ(settings.flags.load(), DEF);
        EXPECT_FALSE(settings.urlsOnCommandLine);
        EXPECT_EQ(urls.head, nullptr);
    }
}

// -w takes seconds with up to three decimals, 0 to 3600, the whole value
// read (no leading digits as -c reads them); "-w-" is no wait. A refusal
// leaves the wait as it was.
TEST(CommandLine, Wait)
{
    struct Case {
        std::vector<std::string> args;
        int result;
        std::uint32_t waitMillis;
    };

    const Case cases[] = {
        { { "-w0" }, 0, 0 },
        { { "-w0.2" }, 0, 200 },
        { { "-w1.25" }, 0, 1250 },
        { { "-w0.001" }, 0, 1 },
        { { "-w3600" }, 0, 3'600'000 },
        { { "-w3600.000" }, 0, 3'600'000 },
        { { "-W2" }, 0, 2000 },
        { { "-w007.50" }, 0, 7500 },
        { { "-w-" }, 0, 0 },
        { { "-w2.5", "-w-" }, 0, 0 },
        { { "-w2.5", "-w0" }, 0, 0 },
        { { "-w-", "-w9" }, 0, 9000 },
        { { "-w" }, 1, 0 },
        { { "-w3601" }, 1, 0 },
        { { "-w3600.001" }, 1, 0 },
        { { "-w99999999999999999999" }, 1, 0 },
        { { "-w.5" }, 1, 0 },
        { { "-w2." }, 1, 0 },
        { { "-w0.0005" }, 1, 0 },
        { { "-w1,5" }, 1, 0 },
        { { "-w+1" }, 1, 0 },
        { { "-w 1" }, 1, 0 },
        { { "-w1s" }, 1, 0 },
        { { "-w-5" }, 1, 0 },
        { { "-w--" }, 1, 0 },
        { { "-wx" }, 1, 0 },
        // a refusal stops the parse but keeps what came before
        { { "-w2", "-w3601" }, 1, 2000 },
        { { "-w0.5", "-q", "-w9" }, 1, 500 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.args));
        Settings settings;
        apply_start_defaults(settings);
        StringList urls;
        EXPECT_EQ(parse(c.args, urls, settings), c.result);
        EXPECT_EQ(settings.waitMillis.load(), c.waitMillis);
        EXPECT_EQ(settings.flags.load(), DEF);
        EXPECT_EQ(settings.connections.load(), DEFAULT_CONNECTIONS);
        EXPECT_FALSE(settings.continueRuns.load());
    }
}

TEST(CommandLine, Texts)
{
    using Text = std::optional<std::string>;

    struct Case {
        std::vector<std::string> args;
        Text ext;
        Text exclExt;
        Text logPath;
        Text dataPath;
    };

    const Case cases[] = {
        { { "-egif,jpg;png htm" }, "gif,jpg;png htm", {}, {}, {} },
        { { "-egif", "-x" }, "gif", {}, {}, {} },
        { { "-xzip", "-e" }, {}, "zip", {}, {} },
        { { "-egif", "-E" }, {}, {}, {}, {} },
        { { "-egif", "-ejpg" }, "jpg", {}, {}, {} },
        { { "-o/var/log/tamrix.log" }, {}, {}, "/var/log/tamrix.log", {} },
        { { "-o" }, {}, {}, "", {} },
        { { "-t/srv/mirror", "-T/srv/other" }, {}, {}, {}, "/srv/other" },
        { { "-t" }, {}, {}, {}, "" },
        { { "-o-dash-first" }, {}, {}, "-dash-first", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.args));
        Settings settings;
        apply_start_defaults(settings);
        StringList urls;
        EXPECT_EQ(parse(c.args, urls, settings), 0);
        EXPECT_EQ(settings.ext.copy(), c.ext);
        EXPECT_EQ(settings.exclExt.copy(), c.exclExt);
        EXPECT_EQ(settings.logPath.copy(), c.logPath);
        EXPECT_EQ(settings.dataPath.copy(), c.dataPath);
    }
}

TEST(CommandLine, TextOptionReplacesAnEarlierValue)
{
    Settings settings;
    settings.ext.set("gif");
    settings.dataPath.set("/old");
    StringList urls;
    EXPECT_EQ(parse({ "-ehtml", "-t/new" }, urls, settings), 0);
    EXPECT_EQ(settings.ext.copy(), "html");
    EXPECT_EQ(settings.dataPath.copy(), "/new");
}

TEST(CommandLine, UrlsAreQueuedOnceInOrder)
{
    Settings settings;
    StringList urls;
    EXPECT_EQ(parse({ "http://a.invalid/", "-p", "HTTP://A.INVALID/", "http://b.invalid/x" }, urls,
                  settings),
        0);
    EXPECT_TRUE(settings.urlsOnCommandLine);
    EXPECT_EQ(
        texts_of(urls), (std::vector<std::string> { "http://a.invalid/", "http://b.invalid/x" }));
    for (const StringEntry* entry = urls.head; entry; entry = entry->next) {
        EXPECT_EQ(entry->depth, 1);
        EXPECT_EQ(entry->parent, nullptr);
        EXPECT_EQ(entry->state, ENTRY_PENDING);
    }
}

TEST(CommandLine, OverlongUrlIsRefused)
{
    const std::string prefix = "http://h.invalid/";
    const std::string longest = prefix + std::string(MAX_URL_LENGTH - prefix.size(), 'a');
    const std::string tooLong = longest + "b";

    Settings settings;
    StringList urls;
    EXPECT_EQ(parse({ longest }, urls, settings), 0);
    EXPECT_EQ(texts_of(urls), std::vector<std::string> { longest });

    EXPECT_EQ(parse({ "http://first.invalid/", tooLong, "http://after.invalid/" }, urls, settings),
        CMDLINE_INVALID_OPTION);
    EXPECT_EQ(texts_of(urls), (std::vector<std::string> { longest, "http://first.invalid/" }));
}

TEST(CommandLine, UrlListFiles)
{
    test::TempDir dir;
    const std::string list = dir.write("urls.txt",
        "; start pages\n"
        "http://one.invalid/\n"
        "   http://two.invalid/a   ; second\n"
        "HTTP://ONE.INVALID/\n");
    const std::string empty = dir.write("empty.txt", "; nothing here\n\n   \n");

    {
        SCOPED_TRACE("list, then a bare URL already in it, then one more");
        Settings settings;
        StringList urls;
        EXPECT_EQ(
            parse({ "@" + list, "http://one.invalid/", "http://three.invalid/" }, urls, settings),
            0);
        EXPECT_TRUE(settings.urlsOnCommandLine);
        // trimming keeps one blank where the comment began
        EXPECT_EQ(texts_of(urls),
            (std::vector<std::string> {
                "http://one.invalid/", "http://two.invalid/a ", "http://three.invalid/" }));
    }
    {
        SCOPED_TRACE("a list without URLs as the only argument");
        Settings settings;
        StringList urls;
        EXPECT_EQ(parse({ "@" + empty }, urls, settings), 0);
        EXPECT_TRUE(settings.urlsOnCommandLine);
        EXPECT_EQ(urls.head, nullptr);
    }
    {
        SCOPED_TRACE("a missing list stops parsing with 2");
        Settings settings;
        apply_start_defaults(settings);
        StringList urls;
        EXPECT_EQ(parse({ "-p", "http://before.invalid/", "@" + dir.file("missing.txt"), "-a",
                            "http://after.invalid/" },
                      urls, settings),
            CMDLINE_LIST_FILE_ERROR);
        EXPECT_EQ(settings.flags.load(), DEF | OPT_PROXY);
        EXPECT_EQ(texts_of(urls), std::vector<std::string> { "http://before.invalid/" });
    }
    {
        SCOPED_TRACE("a lone @ and a folder cannot be opened as lists");
        Settings settings;
        StringList urls;
        EXPECT_EQ(parse({ "@" }, urls, settings), CMDLINE_LIST_FILE_ERROR);
        EXPECT_EQ(parse({ "@" + dir.path().string() }, urls, settings), CMDLINE_LIST_FILE_ERROR);
        EXPECT_TRUE(settings.urlsOnCommandLine);
    }
}

// A refused command line says which argument stopped it and why, for every
// way an argument can be refused.
TEST(CommandLine, ErrorNamesTheArgumentAndTheReason)
{
    test::TempDir dir;
    const std::string missing = "@" + dir.file("missing.lst");
    const std::string folder = "@" + dir.path().string();
    const std::string overlong = "http://h.invalid/" + std::string(MAX_URL_LENGTH, 'a');
    const std::string applets = "the applets switch takes +, a or - (or nothing)";
    const std::string images = "the inline images switch takes +, a or - (or nothing)";
    const std::string scope = "the link scope must be s, d, a or -";
    const std::string depth = "the depth must be a number above 0";
    const std::string size = "the size must be a number above 0";
    const std::string connections = "the number of connections must be 1 to 16";
    const std::string continuing = "the continue switch takes + or - (or nothing)";
    const std::string wait = "the wait must be 0 to 3600 seconds, with at most three decimals";
    const std::string unknown = "unknown option";

    struct Case {
        std::vector<std::string> args;
        int result;
        std::string argument;
        std::string reason;
    };

    const Case cases[] = {
        { { "-" }, 1, "-", "an option letter is missing" },
        { { "-q" }, 1, "-q", unknown },
        { { "-Qx" }, 1, "-Qx", unknown },
        { { "-1" }, 1, "-1", unknown },
        { { "--verbose" }, 1, "--verbose", unknown },
        { { "-ab" }, 1, "-ab", applets },
        { { "-AA" }, 1, "-AA", applets },
        { { "-iq" }, 1, "-iq", images },
        { { "-l" }, 1, "-l", scope },
        { { "-lx" }, 1, "-lx", scope },
        { { "-LA" }, 1, "-LA", scope },
        { { "-pf" }, 1, "-pf", "the proxy switch takes + or - (or nothing)" },
        { { "-r1" }, 1, "-r1", "the page parts switch takes + or - (or nothing)" },
        { { "-ux" }, 1, "-ux", "the modified-only switch takes + or - (or nothing)" },
        { { "-bx" }, 1, "-bx", "the HTTPS browsing switch takes + or - (or nothing)" },
        { { "-B1" }, 1, "-B1", "the HTTPS browsing switch takes + or - (or nothing)" },
        { { "-kx" }, 1, "-kx", "the keep-alive switch takes + or - (or nothing)" },
        { { "-K0" }, 1, "-K0", "the keep-alive switch takes + or - (or nothing)" },
        { { "-d" }, 1, "-d", depth },
        { { "-dx" }, 1, "-dx", depth },
        { { "-d0" }, 1, "-d0", depth },
        { { "-D00" }, 1, "-D00", depth },
        { { "-s" }, 1, "-s", size },
        { { "-s0" }, 1, "-s0", size },
        { { "-c" }, 1, "-c", connections },
        { { "-c0" }, 1, "-c0", connections },
        { { "-c17" }, 1, "-c17", connections },
        { { "-c-" }, 1, "-c-", connections },
        { { "-jx" }, 1, "-jx", continuing },
        { { "-J0" }, 1, "-J0", continuing },
        { { "-w" }, 1, "-w", wait },
        { { "-w3601" }, 1, "-w3601", wait },
        { { "-w.5" }, 1, "-w.5", wait },
        { { "-W0.0001" }, 1, "-W0.0001", wait },
        { { "-w-1" }, 1, "-w-1", wait },
        { { overlong }, 1, overlong, "the URL is longer than 499 characters" },
        { { missing }, 2, missing, "cannot read the list file: No such file or directory" },
        { { folder }, 2, folder, "cannot read the list file: Is a directory" },
        { { "@" }, 2, "@", "cannot read the list file: No such file or directory" },
        // the first refused argument is named, whatever follows
        { { "-p", "-d3", "http://a.invalid/", "-s0", "-q" }, 1, "-s0", size },
        { { "-ls", missing, "-q" }, 2, missing,
            "cannot read the list file: No such file or directory" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.args));
        Settings settings;
        StringList urls;
        CommandLineError error;
        EXPECT_EQ(parse(c.args, urls, settings, &error), c.result);
        EXPECT_EQ(error.argument, c.argument);
        EXPECT_EQ(error.reason, c.reason);
        // Without a report to fill, the result is the same.
        Settings again;
        StringList moreUrls;
        EXPECT_EQ(parse(c.args, moreUrls, again), c.result);
    }
}

TEST(CommandLine, ValidCommandLineReportsNothing)
{
    test::TempDir dir;
    const std::string list = dir.write("urls.txt", "http://one.invalid/\n");
    const std::vector<std::vector<std::string>> lines = {
        {},
        { "-a", "-a+", "-aa", "-a-", "-i", "-ia", "-i-", "-r", "-r-", "-ls", "-ld", "-la", "-l-" },
        { "-d3", "-d-", "-s1", "-s-", "-egif", "-e", "-xzip", "-x", "-p", "-p-", "-u", "-u-" },
        { "-b", "-b+", "-b-", "-B", "-k", "-k+", "-k-", "-K" },
        { "-j", "-j+", "-j-", "-J", "-w0", "-w0.2", "-w3600", "-w-", "-W1.5" },
        { "-c1", "-c16", "-n", "-nabc", "-o", "-t", "-o-x", "-t/srv" },
        { "http://a.invalid/", "@" + list, "HTTP://A.INVALID/" },
    };
    for (const auto& args : lines) {
        SCOPED_TRACE(describe(args));
        Settings settings;
        StringList urls;
        CommandLineError error { "untouched", "untouched" };
        EXPECT_EQ(parse(args, urls, settings, &error), CMDLINE_OK);
        EXPECT_EQ(error.argument, "untouched");
        EXPECT_EQ(error.reason, "untouched");
    }
}

// Help, version and proxy CA requests are found where they stand, so the arguments before
// them can still be read; values of other options and URLs are no requests.
TEST(CommandLine, FindsTheFirstRequest)
{
    using enum CommandRequest;

    struct Case {
        std::vector<std::string> args;
        CommandRequest request;
        int index;
    };

    const Case cases[] = {
        { {}, NONE, 0 },
        { { "-p", "http://a.invalid/" }, NONE, 0 },
        { { "-h" }, HELP, 1 },
        { { "-H" }, HELP, 1 },
        { { "-help" }, HELP, 1 },
        { { "--help" }, HELP, 1 },
        { { "--version" }, VERSION, 1 },
        { { "-d0", "--help" }, HELP, 2 },
        { { "-p", "--version", "-h" }, VERSION, 2 },
        { { "-h", "--version" }, HELP, 1 },
        { { "--proxy-ca" }, PROXY_CA, 1 },
        { { "-d0", "--proxy-ca", "--help" }, PROXY_CA, 2 },
        { { "--version", "--proxy-ca" }, VERSION, 1 },
        { { "--PROXY-CA", "--proxy-ca=x", "-proxy-ca", "--proxy" }, NONE, 0 },
        { { "--HELP", "--Version", "--versions", "--", "-" }, NONE, 0 },
        { { "-oh", "-t-h", "@-h", "http://h.invalid/-h", "h" }, NONE, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.args));
        const std::vector<const char*> argv = argv_of(c.args);
        const CommandRequestAt found
            = find_command_request(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(found.request, c.request);
        if (c.request != NONE) {
            EXPECT_EQ(found.index, c.index);
        }
    }
}

} // namespace
} // namespace tamrix
