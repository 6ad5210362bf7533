// Proxy threads read Settings while the settings dialogs replace its texts:
// every read must give a whole old or new value. Run under TSan and ASan, a
// torn read or a read of freed memory fails this test.
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "settings/settings.h"

namespace tamrix {
namespace {

TEST(SettingsThreads, TextsReplacedWhileOtherThreadsReadThem)
{
    // Long enough to live on the heap, so a stale read would touch freed memory.
    const std::string hosts[]
        = { std::string(200, 'a') + ".invalid", std::string(3000, 'b') + ".invalid" };
    const std::string paths[]
        = { "/srv/" + std::string(100, 'c'), "/data/" + std::string(700, 'd') };
    constexpr int WRITES = 20000;
    constexpr long MIN_READS = 3000;

    Settings settings;
    settings.proxyHost.set(hosts[0]);
    settings.dataPath.set(paths[0]);

    std::atomic<bool> writing { true };
    std::atomic<long> badReads { 0 };
    std::atomic<long> reads { 0 };

    auto reader = [&] {
        while (writing.load()) {
            const auto host = settings.proxyHost.get();
            const auto path = settings.dataPath.copy();
            const auto port = settings.proxyPort.load();
            const bool hostOk = !host || *host == hosts[0] || *host == hosts[1];
            const bool pathOk = !path || *path == paths[0] || *path == paths[1];
            const bool portOk = port == 80 || port == 8080 || port == 0;
            const bool flagsOk = (settings.flags.load() & ~OPT_PROXY) == 0;
            if (!hostOk || !pathOk || !portOk || !flagsOk)
                ++badReads;
            ++reads;
        }
    };

    std::vector<std::thread> readers;
    readers.reserve(3);
    for (int i = 0; i < 3; ++i)
        readers.emplace_back(reader);

    // Keep writing until the readers have had a fair share of the time too,
    // however the threads happen to be scheduled.
    for (int i = 0; i < WRITES || reads.load() < MIN_READS; ++i) {
        settings.proxyHost.set(hosts[i % 2]);
        if (i % 7 == 0)
            settings.dataPath.reset();
        else
            settings.dataPath.set(paths[i % 2]);
        settings.proxyPort = (i % 2) ? 8080 : 80;
        settings.flags ^= OPT_PROXY;
    }
    writing = false;
    for (auto& thread : readers)
        thread.join();

    EXPECT_EQ(badReads.load(), 0);
    EXPECT_GE(reads.load(), MIN_READS);
}

TEST(SettingsThreads, ReaderKeepsAValueThatIsReplacedLater)
{
    Settings settings;
    settings.dataPath.set(std::string(1000, 'x'));
    const auto held = settings.dataPath.get();
    settings.dataPath.set("/other");
    settings.dataPath.reset();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(*held, std::string(1000, 'x'));
    EXPECT_FALSE(settings.dataPath.is_set());
    EXPECT_EQ(settings.dataPath.copy(), std::nullopt);
}

} // namespace
} // namespace tamrix
