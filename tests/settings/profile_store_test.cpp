#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "settings/profile_store.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::string_literals;


// Keys and values that a line-based file could easily mistake for its own
// syntax come back exactly.
TEST(ProfileStore, AwkwardKeysAndValuesRoundTrip)
{
    test::TempDir dir;
    const std::string path = dir.file("TAMRIX.INI");
    const std::pair<std::string, std::string> texts[] = {
        { "http://h/a=b;c [x] d", "user = \"quoted\" ; not a comment" },
        { "back\\slash", "ends with backslash \\" },
        { "[Servers]", "[Proxy]" },
        { "  blanks  ", "  leading and trailing  " },
        { "tab\tand\r\nline ends", "\x01\x1f\x7f controls" },
        { "umlaut \xc3\xa4 and \xff", "bytes \x80\xfe" },
        { "=", "" },
        { "\"", "#not a comment" },
    };
    std::string block;
    for (int byte = 0; byte < 256; ++byte)
        block.push_back(static_cast<char>(byte));
    {
        auto store = ProfileStore::open(path, ProfileStore::Open::CREATE);
        ASSERT_TRUE(store);
        for (const auto& [key, value] : texts)
            store->write_text("App = [1]", key, value);
        store->write_block("Blocks", "all bytes", block);
        store->write_block("Blocks", "empty", "");
        ASSERT_TRUE(store->save());
    }
    auto again = ProfileStore::open(path, ProfileStore::Open::EXISTING);
    ASSERT_TRUE(again);
    std::vector<std::string> expectedKeys;
    for (const auto& [key, value] : texts) {
        EXPECT_EQ(again->read_text("App = [1]", key), value) << key;
        expectedKeys.push_back(key);
    }
    EXPECT_EQ(again->keys("App = [1]"), expectedKeys) << "keys keep the order of writing";
    std::string read(256, 'x');
    ASSERT_TRUE(again->read_block("Blocks", "all bytes", read.data(), read.size()));
    EXPECT_EQ(read, block);
    EXPECT_EQ(again->size("Blocks", "empty"), 0u);
    EXPECT_EQ(again->text(), test::read_file(path)) << "saving what was read changes nothing";
}

TEST(ProfileStore, DeletingKeysAndApplications)
{
    test::TempDir dir;
    auto store = ProfileStore::open(dir.file("p.ini"), ProfileStore::Open::CREATE);
    ASSERT_TRUE(store);
    store->write_text("A", "one", "1");
    store->write_text("A", "two", "2");
    store->write_block("B", "x", "\x01\x02"s);
    store->write_text("A", "one", std::nullopt);
    EXPECT_FALSE(store->size("A", "one"));
    EXPECT_EQ(store->keys("A"), std::vector<std::string> { "two" });
    store->write_text("A", "two", "2b"); // replacing keeps the place
    store->write_text("A", "three", "3");
    EXPECT_EQ(store->keys("A"), (std::vector<std::string> { "two", "three" }));
    store->delete_application("B");
    EXPECT_TRUE(store->keys("B").empty());
    EXPECT_EQ(store->read_number("A", "two", 7), 2u);
    EXPECT_EQ(store->read_number("A", "missing", 7), 7u);
    char two[2] = { 0, 0 };
    EXPECT_FALSE(store->read_block("A", "missing", two, sizeof two));
}

// A damaged file loads what can be read and never fails as a whole.
TEST(ProfileStore, DamagedFilesLoadWhatCanBeRead)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<std::string, std::string>> readable; // key of "A", text
    };
    const Case cases[] = {
        { "cut in the middle of a value", "[\"A\"]\n\"k\" = \"ok\"\n\"j\" = \"cut", { { "k", "ok" } } },
        { "binary junk between", "[\"A\"]\n\x00\xff\x01junk\n\"k\" = \"ok\"\n"s, { { "k", "ok" } } },
        { "bad escape", "[\"A\"]\n\"k\" = \"a\\qb\"\n\"m\" = \"fine\"\n", { { "m", "fine" } } },
        { "escaped NUL", "[\"A\"]\n\"k\" = \"a\\x00b\"\n", {} },
        { "odd hex", "[\"A\"]\n\"k\" = hex ABC\n\"m\" = \"x\"\n", { { "m", "x" } } },
        { "key before any application", "\"k\" = \"v\"\n[\"A\"]\n\"m\" = \"x\"\n", { { "m", "x" } } },
        { "broken header hides its keys", "[\"A\n\"k\" = \"v\"\n", {} },
        { "CR LF line ends", "[\"A\"]\r\n\"k\" = \"v\"\r\n", { { "k", "v" } } },
        { "text after the value", "[\"A\"]\n\"k\" = \"v\" extra\n", {} },
        { "empty", "", {} },
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const std::string path = dir.write("p.ini", c.text);
        auto store = ProfileStore::open(path, ProfileStore::Open::EXISTING);
        ASSERT_TRUE(store) << c.name;
        std::vector<std::string> keys;
        for (const auto& [key, value] : c.readable) {
            EXPECT_EQ(store->read_text("A", key), value) << c.name;
            keys.push_back(key);
        }
        EXPECT_EQ(store->keys("A"), keys) << c.name;
    }
}

TEST(ProfileStore, OpeningAndSaving)
{
    test::TempDir dir;
    const std::string missing = dir.file("none.ini");
    EXPECT_FALSE(ProfileStore::open(missing, ProfileStore::Open::EXISTING));
    EXPECT_FALSE(std::filesystem::exists(missing)) << "opening never creates the file";

    // A leftover of an interrupted save neither blocks the next save nor
    // lends it its mode.
    const std::string path = dir.file("secret.ini");
    dir.write("secret.ini.tmp", "half a save");
    ASSERT_EQ(chmod(dir.file("secret.ini.tmp").c_str(), 0666), 0);
    auto store = ProfileStore::open(path, ProfileStore::Open::CREATE);
    ASSERT_TRUE(store);
    store->write_text("A", "k", "v");
    ASSERT_TRUE(store->save(0600));
    struct stat info { };
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("secret.ini.tmp")));

    // Something that is no file cannot be read, and is not replaced.
    std::filesystem::create_directory(dir.file("folder.ini"));
    EXPECT_FALSE(ProfileStore::open(dir.file("folder.ini"), ProfileStore::Open::CREATE));
}

} // namespace
} // namespace tamrix
