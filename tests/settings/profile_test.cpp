#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "settings/credential_store.h"
#include "settings/profile.h"
#include "settings/profile_store.h"
#include "settings/wait_seconds.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::string_literals;

struct Files {
    test::TempDir dir;
    ProfileLocation where { dir.file("TAMRIX.INI"), dir.file("config/tamrix/credentials") };

    ProfileStore profile() const
    {
        auto store = ProfileStore::open(where.profile, ProfileStore::Open::EXISTING);
        EXPECT_TRUE(store);
        return store ? std::move(*store)
                     : *ProfileStore::open(where.profile, ProfileStore::Open::CREATE);
    }

    void write_profile(const std::function<void(ProfileStore&)>& fill) const
    {
        auto store = ProfileStore::open(where.profile, ProfileStore::Open::CREATE);
        ASSERT_TRUE(store);
        fill(*store);
        ASSERT_TRUE(store->save());
    }
};

void fill_everything(Settings& s)
{
    s.proxyHost.set("proxy.example.com");
    s.proxyPort = 8080;
    s.proxyUser.set("puser");
    s.proxyPass.set("p=ss;word [x]");
    s.mailAddress.set("me@example.com");
    s.dataPath.set("/data/www copies");
    s.logPath.set("tamrix.log");
    s.ext.set("html htm,gif;jpg");
    s.exclExt.set("zip");
    s.flags = 0x80000417u;
    s.logMask = 0x1Fu;
    s.maxDepth = 4;
    s.maxSize = 123456789;
    s.maxRetries = 3;
    s.connections = 11;
    s.windowPos = WindowPos { SWP_MAXIMIZE, 400, 600, 20, 30, 1, 2, 3, 0xFFFFFFFFu };
    s.splitBar = 321;
    s.urlHistory[0] = "http://a.example.com/";
    s.urlHistory[1] = "http://b.example.com/x=y;z";
    s.listenAddress.set("0.0.0.0");
    s.tunnelPorts.set("443, 8443");
    s.interceptHttps = true;
    s.keepAlive = true;
    s.continueRuns = true;
    s.waitMillis = 1250;
    s.servers.push_back({ "http://first.example.com/", "ann", "secret one" });
    s.servers.push_back({ "http://second.example.com/a b", "", "secret two" });
}

TEST(Profile, EveryFieldRoundTrips)
{
    Files files;
    Settings saved;
    fill_everything(saved);
    ASSERT_EQ(save_profile(saved, files.where), PROFILE_OK);

    Settings loaded;
    ASSERT_EQ(load_profile(loaded, files.where), PROFILE_OK);
    for (SharedText Settings::*field : { &Settings::proxyHost, &Settings::proxyUser,
             &Settings::proxyPass, &Settings::mailAddress, &Settings::dataPath, &Settings::logPath,
             &Settings::ext, &Settings::exclExt, &Settings::listenAddress, &Settings::tunnelPorts })
        EXPECT_EQ((loaded.*field).copy(), (saved.*field).copy());
    EXPECT_EQ(loaded.proxyPort, 8080);
    EXPECT_EQ(loaded.flags, 0x80000417u);
    EXPECT_EQ(loaded.logMask, 0x1Fu);
    EXPECT_EQ(loaded.maxDepth, 4u);
    EXPECT_EQ(loaded.maxSize, 123456789u);
    EXPECT_EQ(loaded.maxRetries, 3u);
    EXPECT_EQ(loaded.connections, 11u);
    EXPECT_EQ(std::memcmp(&loaded.windowPos, &saved.windowPos, sizeof(WindowPos)), 0);
    EXPECT_EQ(loaded.splitBar, 321u);
    EXPECT_EQ(loaded.urlHistory, saved.urlHistory);
    EXPECT_TRUE(loaded.interceptHttps);
    EXPECT_TRUE(loaded.keepAlive);
    EXPECT_TRUE(loaded.continueRuns);
    EXPECT_EQ(loaded.waitMillis, 1250u);
    // Loading puts each server in front: the list comes back reversed.
    ASSERT_EQ(loaded.servers.size(), 2u);
    EXPECT_EQ(loaded.servers.front().baseUrl, "http://second.example.com/a b");
    EXPECT_EQ(loaded.servers.front().user, "");
    EXPECT_EQ(loaded.servers.front().password, "secret two");
    EXPECT_EQ(loaded.servers.back().user, "ann");
    EXPECT_EQ(loaded.servers.back().password, "secret one");

    // The stored forms: little-endian blocks, decimal texts, blocks for servers.
    const ProfileStore profile = files.profile();
    EXPECT_EQ(profile.read_text("Proxy", "Port"), "8080");
    EXPECT_EQ(profile.read_text("Options", "Sepa"), "321");
    EXPECT_EQ(profile.read_text("Options", "Connections"), "11");
    EXPECT_EQ(profile.read_text("Proxy", "InterceptHttps"), "1");
    EXPECT_EQ(profile.read_text("Options", "KeepAlive"), "1");
    EXPECT_EQ(profile.read_text("Options", "ContinueRuns"), "1");
    EXPECT_EQ(profile.read_text("Options", "Wait"), "1.25");
    unsigned char flags[4];
    ASSERT_TRUE(profile.read_block("Options", "Flags", flags, 4));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(flags), 4), "\x17\x04\x00\x80"s);
    EXPECT_EQ(profile.size("Options", "Pos"), 36u);
    EXPECT_EQ(profile.size("Servers", "http://second.example.com/a b"), 3u)
        << "an empty user is three zero bytes";
    EXPECT_EQ(profile.keys("Servers"),
        (std::vector<std::string> {
            "http://first.example.com/", "http://second.example.com/a b" }));
}

TEST(Profile, PasswordsLiveInTheCredentialStoreOnly)
{
    Files files;
    Settings saved;
    fill_everything(saved);
    ASSERT_EQ(save_profile(saved, files.where), PROFILE_OK);

    const std::string ini = test::read_file(files.where.profile);
    for (const char* secret : { "p=ss;word", "secret one", "secret two" })
        EXPECT_EQ(ini.find(secret), std::string::npos) << secret;
    EXPECT_FALSE(files.profile().size("Proxy", "Pass"));

    struct stat info { };

    ASSERT_EQ(stat(files.where.credentials.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(files.dir.file("config/tamrix").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(files.dir.file("config").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A missing store entry is an empty password.
    std::filesystem::remove(files.where.credentials);
    Settings loaded;
    ASSERT_EQ(load_profile(loaded, files.where), PROFILE_OK);
    EXPECT_FALSE(loaded.proxyPass.is_set());
    EXPECT_EQ(loaded.servers.back().password, "");
}

// Entries belong to one profile: another profile's passwords are not taken.
TEST(Profile, StoreEntriesAreKeyedByTheProfile)
{
    Files files;
    Settings saved;
    saved.proxyPass.set("mine");
    ASSERT_EQ(save_profile(saved, files.where), PROFILE_OK);
    ProfileLocation other { files.dir.file("other/TAMRIX.INI"), files.where.credentials };
    std::filesystem::create_directory(files.dir.file("other"));
    std::filesystem::copy_file(files.where.profile, other.profile);
    Settings loaded;
    ASSERT_EQ(load_profile(loaded, other), PROFILE_OK);
    EXPECT_FALSE(loaded.proxyPass.is_set());
}

// A profile written before passwords moved out still loads them; the next
// save moves them into the store.
TEST(Profile, OlderProfilesGiveUpTheirPasswords)
{
    Files files;
    files.write_profile([](ProfileStore& p) {
        p.write_text("Proxy", "Pass", "old proxy secret");
        p.write_block("Servers", "http://s.example.com/", "bob\0old server secret\0\0"s);
    });
    Settings loaded;
    ASSERT_EQ(load_profile(loaded, files.where), PROFILE_OK);
    EXPECT_EQ(loaded.proxyPass.copy(), "old proxy secret");
    ASSERT_EQ(loaded.servers.size(), 1u);
    EXPECT_EQ(loaded.servers.front().password, "old server secret");

    ASSERT_EQ(save_profile(loaded, files.where), PROFILE_OK);
    const std::string ini = test::read_file(files.where.profile);
    EXPECT_EQ(ini.find("old proxy secret"), std::string::npos);
    EXPECT_EQ(ini.find("old server secret"), std::string::npos);
    Settings again;
    ASSERT_EQ(load_profile(again, files.where), PROFILE_OK);
    EXPECT_EQ(again.proxyPass.copy(), "old proxy secret");
    EXPECT_EQ(again.servers.front().user, "bob");
    EXPECT_EQ(again.servers.front().password, "old server secret");
}

// Ways a credential store refuses to take passwords that hold for root too,
// with the errno value its message must name.
struct StoreFault {
    const char* name;
    void (*inflict)(Files& files);
    int error;
};

const StoreFault STORE_FAULTS[] = {
    { "the store is a folder",
        [](Files& f) { std::filesystem::create_directories(f.where.credentials); }, EISDIR },
    { "the settings folder lies under a file",
        [](Files& f) {
            f.where.credentials
                = f.dir.write("config", "a file, no folder") + "/tamrix/credentials";
        },
        ENOTDIR },
    { "the store cannot be replaced",
        [](Files& f) {
            // Its name leaves no room for a temporary one beside it.
            const std::string longest = f.dir.file("config/tamrix/" + std::string(250, 'c'));
            std::filesystem::create_directories(f.dir.file("config/tamrix"));
            if (std::filesystem::exists(f.where.credentials))
                std::filesystem::rename(f.where.credentials, longest);
            f.where.credentials = longest;
        },
        ENAMETOOLONG },
};

std::string saved_with_errors(const Settings& settings, const ProfileLocation& where)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(save_profile(settings, where), PROFILE_OK);
    return testing::internal::GetCapturedStderr();
}

void expect_store_named(const std::string& message, const Files& files, int error)
{
    EXPECT_NE(message.find(files.where.credentials), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(error)), std::string::npos) << message;
}

// A store that cannot take the passwords must not cost them: an older
// profile's passwords stay where they were, one just entered joins them in
// the profile's older form, and standard error says why.
TEST(Profile, PasswordsTheStoreCannotTakeStayInTheProfile)
{
    for (const StoreFault& fault : STORE_FAULTS) {
        SCOPED_TRACE(fault.name);
        Files files;
        fault.inflict(files);
        files.write_profile([](ProfileStore& p) {
            p.write_text("Proxy", "Pass", "old proxy secret");
            p.write_block("Servers", "http://s.example.com/", "bob\0old server secret\0\0"s);
        });
        Settings settings;
        ASSERT_EQ(load_profile(settings, files.where), PROFILE_OK);
        settings.servers.push_front({ "http://new.example.com/", "eve", "new secret" });

        const std::string message = saved_with_errors(settings, files.where);
        expect_store_named(message, files, fault.error);
        EXPECT_NE(message.find("3 passwords kept in " + files.where.profile), std::string::npos)
            << message;

        const ProfileStore profile = files.profile();
        EXPECT_EQ(profile.read_text("Proxy", "Pass"), "old proxy secret");
        std::string block(profile.size("Servers", "http://s.example.com/").value_or(0), '\0');
        profile.read_block("Servers", "http://s.example.com/", block.data(), block.size());
        EXPECT_EQ(block, "bob\0old server secret\0\0"s) << "kept as it was";

        struct stat info { };

        ASSERT_EQ(stat(files.where.profile.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << "a profile with passwords is the owner's alone";

        Settings again;
        ASSERT_EQ(load_profile(again, files.where), PROFILE_OK);
        EXPECT_EQ(again.proxyPass.copy(), "old proxy secret");
        ASSERT_EQ(again.servers.size(), 2u);
        EXPECT_EQ(again.servers.front().password, "old server secret");
        EXPECT_EQ(again.servers.back().password, "new secret");
    }
}

// A store that still holds the passwords but cannot be rewritten keeps them;
// only a password changed since goes into the profile.
TEST(Profile, PasswordsTheStoreHoldsStayThereWhenItCannotBeRewritten)
{
    Files files;
    Settings first;
    fill_everything(first);
    EXPECT_EQ(saved_with_errors(first, files.where), "") << "a working store says nothing";
    STORE_FAULTS[2].inflict(files);

    Settings settings;
    ASSERT_EQ(load_profile(settings, files.where), PROFILE_OK);
    settings.proxyPass.set("changed in the dialog");
    const std::string message = saved_with_errors(settings, files.where);
    expect_store_named(message, files, STORE_FAULTS[2].error);
    EXPECT_NE(message.find("1 password kept in"), std::string::npos) << message;

    const ProfileStore profile = files.profile();
    EXPECT_EQ(profile.read_text("Proxy", "Pass"), "changed in the dialog");
    EXPECT_EQ(profile.size("Servers", "http://first.example.com/"), 6u) << "ann and no password";
    Settings again;
    ASSERT_EQ(load_profile(again, files.where), PROFILE_OK);
    EXPECT_EQ(again.proxyPass.copy(), "changed in the dialog");
    ASSERT_EQ(again.servers.size(), 2u);
    for (const ServerEntry& server : again.servers)
        EXPECT_EQ(server.password, server.user == "ann" ? "secret one" : "secret two")
            << *server.baseUrl;

    // Without passwords a broken store loses nothing and says nothing.
    Files none;
    STORE_FAULTS[1].inflict(none);
    EXPECT_EQ(saved_with_errors(Settings {}, none.where), "");
}

TEST(Profile, NoFileGivesTheDefaultsAndCreatesNothing)
{
    Files files;
    Settings loaded;
    EXPECT_EQ(load_profile(loaded, files.where), PROFILE_UNAVAILABLE);
    EXPECT_EQ(loaded.flags, 22u);
    EXPECT_EQ(loaded.logMask, 7u);
    EXPECT_EQ(loaded.maxDepth, 1u);
    EXPECT_EQ(loaded.proxyPort, 0);
    EXPECT_EQ(loaded.splitBar, 0u);
    EXPECT_EQ(loaded.connections, DEFAULT_CONNECTIONS) << "a start without a profile fetches ahead";
    EXPECT_FALSE(std::filesystem::exists(files.where.profile));
    EXPECT_FALSE(std::filesystem::exists(files.where.credentials));
}

TEST(Profile, MissingKeysKeepTheirDefaults)
{
    Files files;
    files.write_profile([](ProfileStore& p) {
        p.write_block("Options", "LogMask", "\0\0\0\0"s);
        p.write_block("Options", "Flags", "\x01\x02\x03"s); // the wrong size
        p.write_block("Options", "Pos", "short"s);
        p.write_text("Proxy", "Host", ""); // empty: not set
    });
    Settings loaded;
    ASSERT_EQ(load_profile(loaded, files.where), PROFILE_OK);
    EXPECT_EQ(loaded.logMask, 1u) << "the main log is always on";
    EXPECT_EQ(loaded.flags, 22u);
    EXPECT_EQ(loaded.maxDepth, 1u);
    EXPECT_EQ(loaded.proxyPort, 80);
    EXPECT_EQ(loaded.splitBar, 200u);
    EXPECT_EQ(loaded.connections, DEFAULT_CONNECTIONS);
    EXPECT_FALSE(loaded.proxyHost.is_set());
    EXPECT_EQ(loaded.windowPos.cx, 0);
    EXPECT_FALSE(loaded.listenAddress.is_set());
    EXPECT_FALSE(loaded.tunnelPorts.is_set());
    EXPECT_FALSE(loaded.interceptHttps);
    EXPECT_FALSE(loaded.keepAlive);
    EXPECT_FALSE(loaded.continueRuns);
    EXPECT_EQ(loaded.waitMillis, 0u);
    EXPECT_TRUE(loaded.servers.empty());
}

TEST(Profile, SavingRewritesWhatChanged)
{
    Files files;
    Settings first;
    fill_everything(first);
    for (std::size_t i = 0; i < URL_HISTORY_SIZE; ++i)
        first.urlHistory[i] = "http://h" + std::to_string(i + 1) + ".example.com/";
    ASSERT_EQ(save_profile(first, files.where), PROFILE_OK);

    Settings second;
    ASSERT_EQ(load_profile(second, files.where), PROFILE_OK);
    second.proxyHost.reset();
    second.urlHistory.fill("");
    for (std::size_t i = 0; i < 4; ++i)
        second.urlHistory[i] = "http://new" + std::to_string(i + 1) + ".example.com/";
    second.servers.pop_front(); // the second server goes
    ASSERT_EQ(save_profile(second, files.where), PROFILE_OK);

    const ProfileStore profile = files.profile();
    EXPECT_FALSE(profile.size("Proxy", "Host"));
    EXPECT_EQ(profile.read_text("URLs", "4"), "http://new4.example.com/");
    EXPECT_EQ(profile.read_text("URLs", "5"), "http://h5.example.com/")
        << "a shorter history leaves the older keys";
    EXPECT_EQ(profile.keys("Servers"), std::vector<std::string> { "http://first.example.com/" });
    auto credentials = CredentialStore::open(files.where.credentials);
    ASSERT_TRUE(credentials);
    const std::string name
        = std::filesystem::absolute(files.where.profile).lexically_normal().string();
    EXPECT_EQ(credentials->password(name, "Servers", "http://second.example.com/a b"), "")
        << "a deleted server's password goes too";
    EXPECT_EQ(credentials->password(name, "Servers", "http://first.example.com/"), "secret one");

    Settings third;
    ASSERT_EQ(load_profile(third, files.where), PROFILE_OK);
    EXPECT_EQ(third.urlHistory[4], "http://h5.example.com/");
    EXPECT_EQ(third.listenAddress.copy(), "0.0.0.0");
    EXPECT_EQ(third.tunnelPorts.copy(), "443, 8443");
}

// The page parts switch is one more bit of the "Flags" word: it is saved and
// loaded with the others, and a word written before the switch existed loads
// with it clear.
TEST(Profile, PagePartsTravelInTheFlagsWord)
{
    struct Case {
        const char* name;
        std::uint32_t flags;
        std::string stored;
    };

    const Case cases[] = {
        { "defaults and parts", DEFAULT_FLAGS | OPT_PAGE_PARTS, "\x16\x02\x00\x00"s },
        { "parts from other servers",
            OPT_LINKS | SCOPE_ALL | OPT_IMAGES | OPT_IMAGES_OTHER_SERVERS | OPT_PAGE_PARTS,
            "\x0E\x02\x00\x60"s },
        { "parts alone", OPT_PAGE_PARTS, "\x00\x02\x00\x00"s },
        { "every option bit but parts", 0xF80001FFu, "\xFF\x01\x00\xF8"s },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Files files;
        Settings saved;
        fill_everything(saved);
        saved.flags = c.flags;
        ASSERT_EQ(save_profile(saved, files.where), PROFILE_OK);

        const ProfileStore profile = files.profile();
        unsigned char bytes[4];
        ASSERT_EQ(profile.size("Options", "Flags"), 4u);
        ASSERT_TRUE(profile.read_block("Options", "Flags", bytes, 4));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), c.stored);

        Settings loaded;
        ASSERT_EQ(load_profile(loaded, files.where), PROFILE_OK);
        EXPECT_EQ(loaded.flags.load(), c.flags);
    }

    // A profile written before the switch existed: the default word, and one
    // with every other option bit.
    for (const std::uint32_t older : { DEFAULT_FLAGS, 0xF80001FFu }) {
        SCOPED_TRACE(older);
        Files files;
        files.write_profile([older](ProfileStore& p) {
            std::string word(4, '\0');
            for (std::size_t i = 0; i < 4; ++i)
                word[i] = static_cast<char>((older >> (8 * i)) & 0xFFu);
            p.write_block("Options", "Flags", word);
        });
        Settings loaded;
        ASSERT_EQ(load_profile(loaded, files.where), PROFILE_OK);
        EXPECT_EQ(loaded.flags.load(), older);
        EXPECT_EQ(loaded.flags.load() & OPT_PAGE_PARTS, 0u);
    }
}

// "Connections" is decimal text read from its leading digits, as "Sepa" is;
// a value outside 1 to 16, or none at all, gives the default.
TEST(Profile, ConnectionsOutsideTheirRangeGiveTheDefault)
{
    struct Case {
        std::string stored;
        bool asBlock; // written as a 4-byte block instead of text
        std::uint32_t loaded;
    };

    const Case cases[] = {
        { "1", false, 1 },
        { "16", false, 16 },
        { "7", false, 7 },
        { " 9", false, 9 },
        { "12 fetches", false, 12 },
        { "0", false, DEFAULT_CONNECTIONS },
        { "17", false, DEFAULT_CONNECTIONS },
        { "4294967297", false, DEFAULT_CONNECTIONS }, // would wrap to 1 in 32 bits
        { "-3", false, DEFAULT_CONNECTIONS },
        { "many", false, DEFAULT_CONNECTIONS },
        { "", false, DEFAULT_CONNECTIONS },
        { "\x08\0\0\0"s, true, DEFAULT_CONNECTIONS },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Files files;
        files.write_profile([&c](ProfileStore& p) {
            if (c.asBlock)
                p.write_block("Options", "Connections", c.stored);
            else
                p.write_text("Options", "Connections", c.stored);
        });
        Settings loaded;
        ASSERT_EQ(load_profile(loaded, files.where), PROFILE_OK);
        EXPECT_EQ(loaded.connections.load(), c.loaded);

        // Saving writes back what was taken, so a bad value is not kept.
        ASSERT_EQ(save_profile(loaded, files.where), PROFILE_OK);
        EXPECT_EQ(files.profile().read_text("Options", "Connections"), std::to_string(c.loaded));
    }
}

TEST(Profile, TunnelPortsAreWrittenAsTheyStand)
{
    struct Case {
        std::optional<std::string> value; // nullopt: not set
        std::string stored;
    };

    const Case cases[] = {
        { std::nullopt, "443" }, { "8443", "8443" },
        { "443,8443  x", "443,8443  x" }, // junk stays: the list is read where it is used
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Files files;
        Settings saved;
        saved.tunnelPorts.assign(c.value);
        ASSERT_EQ(save_profile(saved, files.where), PROFILE_OK);
        EXPECT_EQ(files.profile().read_text("Proxy", "TunnelPorts"), c.stored);
        Settings loaded;
        ASSERT_EQ(load_profile(loaded, files.where), PROFILE_OK);
        EXPECT_EQ(loaded.tunnelPorts.copy(), c.stored);
    }
}

// "Proxy" / "InterceptHttps", "Options" / "KeepAlive" and "Options" /
// "ContinueRuns" are written as "1" or "0". Only "1" reads as on: a missing key, a hand-edited or
// odd value leaves the switch off (the proxy tunnelling, runs on HTTP/1.0), and the next save
// writes what was taken. Each key moves its own switch only.
TEST(Profile, SwitchesAreOnForOneOnly)
{
    struct Switch {
        const char* application;
        const char* key;
        std::atomic<bool> Settings::*field;
        std::atomic<bool> Settings::*other;
    };

    const Switch switches[] = {
        { "Proxy", "InterceptHttps", &Settings::interceptHttps, &Settings::keepAlive },
        { "Options", "KeepAlive", &Settings::keepAlive, &Settings::interceptHttps },
        { "Options", "ContinueRuns", &Settings::continueRuns, &Settings::keepAlive },
    };

    struct Case {
        const char* name;
        std::optional<std::string> stored; // nullopt: no key
        bool asBlock; // written as a block instead of text
        bool on;
    };

    const Case cases[] = {
        { "one", "1", false, true },
        { "zero", "0", false, false },
        { "missing", std::nullopt, false, false },
        { "empty", "", false, false },
        { "a word", "true", false, false },
        { "another word", "on", false, false },
        { "blank before", " 1", false, false },
        { "blank after", "1 ", false, false },
        { "leading zero", "01", false, false },
        { "ten", "10", false, false },
        { "two", "2", false, false },
        { "minus one", "-1", false, false },
        { "one as a number block", "\x01\0\0\0"s, true, false },
    };
    for (const Switch& w : switches) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.key) + ": " + c.name);
            Files files;
            files.write_profile([&w, &c](ProfileStore& p) {
                p.write_text("Proxy", "ListenAddress", "127.0.0.1");
                if (c.stored && c.asBlock)
                    p.write_block(w.application, w.key, *c.stored);
                else if (c.stored)
                    p.write_text(w.application, w.key, *c.stored);
            });
            // The opposite first: the profile decides either way, and the
            // other switch, whose key is missing, ends off.
            Settings loaded;
            (loaded.*w.field) = !c.on;
            (loaded.*w.other) = true;
            ASSERT_EQ(load_profile(loaded, files.where), PROFILE_OK);
            EXPECT_EQ((loaded.*w.field).load(), c.on);
            EXPECT_FALSE((loaded.*w.other).load());

            ASSERT_EQ(save_profile(loaded, files.where), PROFILE_OK);
            EXPECT_EQ(files.profile().read_text(w.application, w.key), c.on ? "1" : "0");
            Settings again;
            ASSERT_EQ(load_profile(again, files.where), PROFILE_OK);
            EXPECT_EQ((again.*w.field).load(), c.on);
            EXPECT_FALSE((again.*w.other).load());
        }
    }
}

// "Options" / "Wait" holds the seconds as they are typed, without trailing
// zeros, and reads back to the same milliseconds.
TEST(Profile, WaitIsWrittenAsSeconds)
{
    struct Case {
        std::uint32_t waitMillis;
        std::string stored;
    };

    const Case cases[] = {
        { 0, "0" },
        { 1, "0.001" },
        { 10, "0.01" },
        { 200, "0.2" },
        { 1000, "1" },
        { 1050, "1.05" },
        { 1250, "1.25" },
        { 59'999, "59.999" },
        { 3'600'000, "3600" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(wait_seconds_text(c.waitMillis), c.stored);
        Files files;
        Settings saved;
        saved.waitMillis = c.waitMillis;
        ASSERT_EQ(save_profile(saved, files.where), PROFILE_OK);
        EXPECT_EQ(files.profile().read_text("Options", "Wait"), c.stored);
        Settings loaded;
        loaded.waitMillis = 777;
        ASSERT_EQ(load_profile(loaded, files.where), PROFILE_OK);
        EXPECT_EQ(loaded.waitMillis.load(), c.waitMillis);
    }
}

// A stored wait is read as -w reads its value; anything else, or no key,
// is no wait, and the next save writes what was taken.
TEST(Profile, UnreadableWaitIsNoWait)
{
    struct Case {
        std::optional<std::string> stored; // nullopt: no key
        bool asBlock; // written as a 4-byte block instead of text
        std::uint32_t loaded;
    };

    const Case cases[] = {
        { "0.50", false, 500 },
        { "007", false, 7000 },
        { "3600.000", false, 3'600'000 },
        { std::nullopt, false, 0 },
        { "", false, 0 },
        { "-", false, 0 },
        { ".5", false, 0 },
        { "2.", false, 0 },
        { "3601", false, 0 },
        { "0.0001", false, 0 },
        { "1,5", false, 0 },
        { " 1", false, 0 },
        { "1 ", false, 0 },
        { "-1", false, 0 },
        { "2s", false, 0 },
        { "\xe8\x03\0\0"s, true, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("<none>"));
        Files files;
        files.write_profile([&c](ProfileStore& p) {
            p.write_text("Proxy", "ListenAddress", "127.0.0.1");
            if (c.stored && c.asBlock)
                p.write_block("Options", "Wait", *c.stored);
            else if (c.stored)
                p.write_text("Options", "Wait", *c.stored);
        });
        Settings loaded;
        loaded.waitMillis = 4000;
        ASSERT_EQ(load_profile(loaded, files.where), PROFILE_OK);
        EXPECT_EQ(loaded.waitMillis.load(), c.loaded);

        ASSERT_EQ(save_profile(loaded, files.where), PROFILE_OK);
        EXPECT_EQ(files.profile().read_text("Options", "Wait"), wait_seconds_text(c.loaded));
    }
}

TEST(Profile, UnreadableProfileIsLeftAlone)
{
    Files files;
    std::filesystem::create_directory(files.where.profile);
    Settings s;
    fill_everything(s);
    EXPECT_EQ(load_profile(s, files.where), PROFILE_UNAVAILABLE);
    EXPECT_EQ(save_profile(s, files.where), PROFILE_UNAVAILABLE);
    EXPECT_TRUE(std::filesystem::is_directory(files.where.profile));
}

} // namespace
} // namespace tamrix
