#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>

#include "base/event_log.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

// Drops the timestamps, so lines can be compared as written.
std::string without_timestamps(const std::string& text)
{
    static const std::regex stamp(
        "^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d  ", std::regex::multiline);
    return std::regex_replace(text, stamp, "");
}

TEST(EventLog, MaskSelectsCategories)
{
    struct Case {
        std::uint32_t mask;
        const char* expected;
    };

    const Case cases[] = {
        { LOG_MAIN, "\nmain 1\n" },
        { LOG_MAIN | LOG_INFO | LOG_REPLIES, "\nmain 1\ninfo two\nHTTP/1.0 200 OK\n" },
        { LOG_DEBUG, "\n* debug 3.50\n" },
        { 15, "\nmain 1\ninfo two\nHTTP/1.0 200 OK\n* debug 3.50\n" },
        { 0, "\n" },
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        const std::string path = dir.file("run.log");
        std::filesystem::remove(path);
        auto log = log_open(path, c.mask);
        ASSERT_NE(log, nullptr);
        log_write(log.get(), LOG_MAIN, "main %d", 1);
        log_write(log.get(), LOG_INFO, "info %s", "two");
        log_write(log.get(), LOG_REPLIES, "%s", "HTTP/1.0 200 OK");
        log_write(log.get(), LOG_DEBUG, "* debug %.2f", 3.5);
        log_close(log);
        EXPECT_EQ(log, nullptr);
        EXPECT_EQ(without_timestamps(test::read_file(path)), c.expected);
    }
}

TEST(EventLog, TimestampIsLocalTimePadded)
{
    test::TempDir dir;
    const std::string path = dir.file("run.log");
    const std::time_t before = std::time(nullptr);
    auto log = log_open(path, LOG_MAIN);
    log_write(log.get(), LOG_MAIN, "Trying '%s'...", "http://host.invalid/");
    log_close(log);
    const std::time_t after = std::time(nullptr);

    const std::string text = test::read_file(path);
    std::smatch match;
    const std::regex line("^\\n(\\d\\d)\\.(\\d\\d)\\.(\\d{4}) (\\d\\d):(\\d\\d):(\\d\\d)  "
                          "Trying 'http://host\\.invalid/'\\.\\.\\.\\n$");
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;

    std::tm written {};
    written.tm_mday = std::stoi(match[1]);
    written.tm_mon = std::stoi(match[2]) - 1;
    written.tm_year = std::stoi(match[3]) - 1900;
    written.tm_hour = std::stoi(match[4]);
    written.tm_min = std::stoi(match[5]);
    written.tm_sec = std::stoi(match[6]);
    written.tm_isdst = -1;
    const std::time_t when = std::mktime(&written);
    EXPECT_GE(when, before - 1);
    EXPECT_LE(when, after + 1);
}

TEST(EventLog, RunsAppendEachAfterAnEmptyLine)
{
    test::TempDir dir;
    const std::string path = dir.file("run.log");
    for (const char* message : { "first run", "second run" }) {
        auto log = log_open(path, 7);
        log_write(log.get(), LOG_INFO, "%s", message);
        log_write(log.get(), LOG_INFO, "Done.");
        log_close(log);
    }
    EXPECT_EQ(
        without_timestamps(test::read_file(path)), "\nfirst run\nDone.\n\nsecond run\nDone.\n");
}

TEST(EventLog, LinesAreNotFlushedOneByOne)
{
    test::TempDir dir;
    const std::string path = dir.file("run.log");
    auto log = log_open(path, LOG_MAIN);
    log_write(log.get(), LOG_MAIN, "a line");
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    log_close(log);
    EXPECT_GT(std::filesystem::file_size(path), 0u);
}

TEST(EventLog, NoFileMeansNoLog)
{
    test::TempDir dir;
    const std::optional<std::string> paths[]
        = { std::nullopt, "", dir.path().string(), dir.file("missing-folder/run.log") };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.value_or("(absent)"));
        auto log = path ? log_open(*path, 15) : log_open(std::nullopt, 15);
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(log->file, nullptr);
        EXPECT_EQ(log->mask, 15u);
        log_write(log.get(), LOG_MAIN, "nowhere %d", 1);
        log_close(log);
    }
    log_write(nullptr, LOG_MAIN, "no log at all");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

} // namespace
} // namespace tamrix
