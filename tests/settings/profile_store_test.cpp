#include <csignal>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "settings/profile_store.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::string_literals;

std::set<std::string> folder_names(const test::TempDir& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    return names;
}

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
        { "cut in the middle of a value", "[\"A\"]\n\"k\" = \"ok\"\n\"j\" = \"cut",
            { { "k", "ok" } } },
        { "binary junk between", "[\"A\"]\n\x00\xff\x01junk\n\"k\" = \"ok\"\n"s,
            { { "k", "ok" } } },
        { "bad escape", "[\"A\"]\n\"k\" = \"a\\qb\"\n\"m\" = \"fine\"\n", { { "m", "fine" } } },
        { "escaped NUL", "[\"A\"]\n\"k\" = \"a\\x00b\"\n", {} },
        { "odd hex", "[\"A\"]\n\"k\" = hex ABC\n\"m\" = \"x\"\n", { { "m", "x" } } },
        { "key before any application", "\"k\" = \"v\"\n[\"A\"]\n\"m\" = \"x\"\n",
            { { "m", "x" } } },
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
    // lends it its mode. It may as well be another process's save under way,
    // so it stays; the save leaves nothing of its own behind.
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
    EXPECT_EQ(folder_names(dir), (std::set<std::string> { "secret.ini", "secret.ini.tmp" }));
    EXPECT_EQ(test::read_file(dir.file("secret.ini.tmp")), "half a save");

    // Something that is no file cannot be read, and is not replaced.
    std::filesystem::create_directory(dir.file("folder.ini"));
    EXPECT_FALSE(ProfileStore::open(dir.file("folder.ini"), ProfileStore::Open::CREATE));
}

// A process that saves store count times over and then ends: exit code 0
// when every save succeeded. Killed and reaped if the test ends first.
class Saver {
public:
    Saver(const ProfileStore& store, int count)
        : pid(fork())
    {
        if (pid != 0)
            return;
        // A failed save does not stop the others: the race goes on.
        bool failed = false;
        for (int i = 0; i < count; ++i)
            failed = !store.save() || failed;
        _exit(failed ? 1 : 0);
    }

    Saver(const Saver&) = delete;
    Saver& operator=(const Saver&) = delete;
    Saver(Saver&&) = delete;
    Saver& operator=(Saver&&) = delete;

    ~Saver()
    {
        if (pid <= 0 || status)
            return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    bool started() const { return pid > 0; }

    // True once the process has ended, without waiting.
    bool ended()
    {
        int value = 0;
        if (!status && waitpid(pid, &value, WNOHANG) == pid)
            status = value;
        return status.has_value();
    }

    bool succeeded() const { return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0; }

private:
    pid_t pid;
    std::optional<int> status;
};

// Two instances saving one profile at once (two windows in one folder, a
// batch beside a window): whenever it is read, the profile is whole, either
// instance's, and no save fails for the other's.
TEST(ProfileStore, TwoProcessesSavingAtOnceLeaveAWholeProfile)
{
    test::TempDir dir;
    const std::string path = dir.file("TAMRIX.INI");
    std::optional<ProfileStore> stores[2];
    for (int which = 0; which < 2; ++which) {
        stores[which] = ProfileStore::open(path, ProfileStore::Open::CREATE);
        ASSERT_TRUE(stores[which]);
        // Large enough that writing it takes a while.
        for (int key = 0; key < 2000; ++key) {
            stores[which]->write_text("Instance " + std::to_string(which),
                "key " + std::to_string(key), std::string(40, static_cast<char>('a' + which)));
        }
    }
    const std::string texts[2] = { stores[0]->text(), stores[1]->text() };
    ASSERT_TRUE(stores[0]->save());

    Saver first(*stores[0], 150);
    Saver second(*stores[1], 150);
    ASSERT_TRUE(first.started() && second.started());
    int reads = 0;
    int broken = 0;
    std::string example;
    for (;;) {
        const bool done = first.ended() && second.ended();
        int error = 0;
        const auto read = ProfileStore::open(path, ProfileStore::Open::EXISTING, &error);
        ++reads;
        if (!read || (read->text() != texts[0] && read->text() != texts[1])) {
            ++broken;
            if (example.empty())
                example = read ? "a profile of " + std::to_string(read->text().size()) + " bytes"
                               : "no profile: " + std::string(std::strerror(error));
        }
        if (done)
            break;
    }
    EXPECT_EQ(broken, 0) << "of " << reads << " reads, first: " << example;
    EXPECT_TRUE(first.succeeded());
    EXPECT_TRUE(second.succeeded());
    EXPECT_EQ(folder_names(dir), std::set<std::string> { "TAMRIX.INI" });
}

} // namespace
} // namespace tamrix
