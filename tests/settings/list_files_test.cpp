#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "settings/list_files.h"
#include "support/list_texts.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using test::texts_of;

using namespace std::string_literals;

std::string printable(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\0')
            out += "\\0";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

TEST(TrimLine, Cases)
{
    struct Case {
        std::string line;
        std::string trimmed;
    };

    const Case cases[] = {
        { "", "" },
        { "http://h.invalid/", "http://h.invalid/" },
        { "   \t http://h.invalid/   ; a comment", "http://h.invalid/ " },
        { "http://h.invalid/\n", "http://h.invalid/" },
        { "http://h.invalid/   \n", "http://h.invalid/ " },
        { "    ", "" },
        { "\t\t", "" },
        { "; only a comment", "" },
        { "   ; indented comment", "" },
        { "\n", "" },
        { "a  b\t\tc \t d", "a b\tc d" },
        { "\t \tx", "x" },
        { "P adserver/", "P adserver/" },
        { "S .gif ; images", "S .gif " },
        { "a;b;c", "a" },
        { "abc\0def"s, "abc" },
        { "  \0 abc"s, "" },
        { "x\ry", "x\ry" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printable(c.line));
        std::string line = c.line;
        std::string& result = trim_line(line);
        EXPECT_EQ(&result, &line);
        EXPECT_EQ(line, c.trimmed);
    }
}

TEST(UrlListFile, Contents)
{
    const std::string u499 = "http://h.invalid/" + std::string(MAX_URL_LENGTH - 17, 'x');
    const std::string line600 = "http://h.invalid/" + std::string(600 - 17, 'y');

    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> urls;
    };

    const Case cases[] = {
        { "plain lines", "http://a.invalid/\nhttp://b.invalid/\n",
            { "http://a.invalid/", "http://b.invalid/" } },
        { "CR LF line ends", "http://a.invalid/\r\nhttp://b.invalid/\r\n",
            { "http://a.invalid/", "http://b.invalid/" } },
        { "no final line end", "http://a.invalid/\nhttp://b.invalid/",
            { "http://a.invalid/", "http://b.invalid/" } },
        { "final CR without LF", "http://a.invalid/\r", { "http://a.invalid/\r" } },
        { "comments, blank lines, indentation",
            "; list\n\n   \t\n  http://a.invalid/ ; first\n;http://b.invalid/\n",
            { "http://a.invalid/ " } },
        { "same URL twice in other case", "http://a.invalid/X\nHTTP://A.INVALID/x\n",
            { "http://a.invalid/X" } },
        { "600 characters give two pieces", line600 + "\n",
            { line600.substr(0, 499), line600.substr(499) } },
        { "499 characters and a line end stay one URL", u499 + "\nhttp://b.invalid/\n",
            { u499, "http://b.invalid/" } },
        { "499 characters and CR LF stay one URL", u499 + "\r\nhttp://b.invalid/\r\n",
            { u499, "http://b.invalid/" } },
        { "a NUL ends the line's text", "http://a.invalid/\0junk\nhttp://b.invalid/\n"s,
            { "http://a.invalid/", "http://b.invalid/" } },
        { "a line starting with NUL is empty", "\0http://a.invalid/\n"s, {} },
        { "empty file", "", {} },
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("list.txt", c.bytes);
        StringList list;
        EXPECT_EQ(load_url_list(path, list), LIST_FILE_OK);
        EXPECT_EQ(texts_of(list), c.urls);
        for (const StringEntry* entry = list.head; entry; entry = entry->next) {
            EXPECT_EQ(entry->depth, 1);
            EXPECT_EQ(entry->parent, nullptr);
        }
    }
}

TEST(UrlListFile, AppendsBehindExistingEntriesWithTheDuplicateTest)
{
    test::TempDir dir;
    const std::string path = dir.write("list.txt", "http://a.invalid/\nhttp://c.invalid/\n");
    StringList list;
    list_add(list, "HTTP://A.invalid/", 1, nullptr, false);
    list_add(list, "http://b.invalid/", 1, nullptr, false);
    EXPECT_EQ(load_url_list(path, list), LIST_FILE_OK);
    EXPECT_EQ(texts_of(list),
        (std::vector<std::string> {
            "HTTP://A.invalid/", "http://b.invalid/", "http://c.invalid/" }));
}

TEST(UrlListFile, BinaryJunkGivesBoundedLinesOnly)
{
    test::TempDir dir;
    std::mt19937 random(20261216);
    std::string junk(std::size_t { 256 } * 1024, '\0');
    std::generate(junk.begin(), junk.end(), [&random] { return static_cast<char>(random()); });
    const std::string path = dir.write("junk.bin", junk);

    StringList list;
    EXPECT_EQ(load_url_list(path, list), LIST_FILE_OK);
    EXPECT_GT(list.pending, 0);
    for (const StringEntry* entry = list.head; entry; entry = entry->next) {
        ASSERT_FALSE(entry->text.empty());
        ASSERT_LE(entry->text.size(), MAX_LIST_LINE_LENGTH);
        ASSERT_EQ(entry->text.find_first_of("\n;"s + '\0'), std::string::npos);
        ASSERT_NE(entry->text.front(), ' ');
        ASSERT_NE(entry->text.front(), '\t');
    }
}

TEST(UrlListFile, UnreadableFiles)
{
    test::TempDir dir;
    const std::string locked = dir.write("locked.txt", "http://a.invalid/\n");
    chmod(locked.c_str(), 0);
    const bool rootReadsAnyway = geteuid() == 0;

    struct Case {
        const char* name;
        std::string path;
        int result;
    };

    const Case cases[] = {
        { "missing", dir.file("missing.txt"), LIST_FILE_UNREADABLE },
        { "empty name", "", LIST_FILE_UNREADABLE },
        { "a folder", dir.path().string(), LIST_FILE_UNREADABLE },
        { "no read permission", locked, rootReadsAnyway ? LIST_FILE_OK : LIST_FILE_UNREADABLE },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StringList list;
        list_add(list, "http://kept.invalid/", 1, nullptr, false);
        EXPECT_EQ(load_url_list(c.path, list), c.result);
        if (c.result != LIST_FILE_OK) {
            EXPECT_EQ(texts_of(list), std::vector<std::string> { "http://kept.invalid/" });
        }
    }
}

TEST(FilterListFile, EntriesInReverseFileOrder)
{
    test::TempDir dir;
    const std::string path = dir.write("filter.lst",
        "; proxy filter\r\n"
        "P adserver/\r\n"
        "S .gif ; images\r\n"
        "I /banner/\r\n"
        "p adserver/\r\n"
        "Padserver/\r\n"
        "X something\r\n"
        "  I   /indented/   pattern  \r\n"
        "P \r\n"
        "P\r\n"
        "I\ttab\r\n"
        "S\0.png\r\n"s);
    Settings settings;
    EXPECT_EQ(load_filter_list(settings, path), LIST_FILE_OK);

    struct Expected {
        std::int32_t kind;
        std::string pattern;
    };

    const std::vector<Expected> expected = {
        { FILTER_PREFIX, "" },
        { FILTER_SUBSTRING, "/indented/ pattern " },
        { FILTER_SUBSTRING, "/banner/" },
        { FILTER_SUFFIX, ".gif " },
        { FILTER_PREFIX, "adserver/" },
    };
    ASSERT_EQ(settings.filters.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(settings.filters[i].kind, expected[i].kind);
        EXPECT_EQ(settings.filters[i].pattern, expected[i].pattern);
    }
}

TEST(FilterListFile, ReadsFilterLstFromTheCurrentFolder)
{
    test::TempDir dir;
    dir.write("filter.lst", "I /ads/\n");
    test::CurrentDirGuard inDir(dir.path());
    Settings settings;
    EXPECT_EQ(load_filter_list(settings), LIST_FILE_OK);
    ASSERT_EQ(settings.filters.size(), 1u);
    EXPECT_EQ(settings.filters[0].kind, FILTER_SUBSTRING);
    EXPECT_EQ(settings.filters[0].pattern, "/ads/");
}

TEST(FilterListFile, MissingFileLeavesTheFilterEmpty)
{
    test::TempDir dir;
    test::CurrentDirGuard inDir(dir.path());
    Settings settings;
    EXPECT_EQ(load_filter_list(settings), LIST_FILE_UNREADABLE);
    EXPECT_TRUE(settings.filters.empty());
}

TEST(FilterListFile, LongLinesArriveInPieces)
{
    // A piece after the first starts mid-line; it counts only if it happens to
    // look like a filter line itself.
    test::TempDir dir;
    const std::string first = "I " + std::string(MAX_LIST_LINE_LENGTH - 2, 'a');
    const std::string path = dir.write("filter.lst", first + "S .tail\n");
    Settings settings;
    EXPECT_EQ(load_filter_list(settings, path), LIST_FILE_OK);
    ASSERT_EQ(settings.filters.size(), 2u);
    EXPECT_EQ(settings.filters[0].kind, FILTER_SUFFIX);
    EXPECT_EQ(settings.filters[0].pattern, ".tail");
    EXPECT_EQ(settings.filters[1].kind, FILTER_SUBSTRING);
    EXPECT_EQ(settings.filters[1].pattern.size(), MAX_LIST_LINE_LENGTH - 2);
}

} // namespace
} // namespace tamrix
