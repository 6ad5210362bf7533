// Continuing interrupted runs against a real nginx: the program killed with
// SIGKILL at several points and continued, a run stopped and continued, a
// settings change refused, a journal that cannot be written, and no journal
// left behind by a run that ends with "Done.".
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "retrieval/run.h"
#include "retrieval/run_continuation.h"
#include "retrieval/run_journal.h"
#include "settings/command_line.h"
#include "support/child_process.h"
#include "support/nginx_server.h"
#include "support/run_observer.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using test::Observed;
using test::RunObserver;

constexpr int SECTIONS = 20;
constexpr int PAGES_PER_SECTION = 40;

// index.html -> s<i>.html -> s<i>/p<k>.html, each page linking two of its
// siblings and its section: 821 pages a run reaches only by scanning. nginx
// answers at most 400 a second, so that a run takes seconds, not one.
void write_site(const test::TempDir& site)
{
    std::string index = "<html><body>\n";
    for (int s = 0; s < SECTIONS; ++s) {
        const std::string section = "s" + std::to_string(s);
        index += "<a href=\"" + section + ".html\">" + section + "</a>\n";
        std::string page = "<html><body><a href=\"index.html\">up</a>\n";
        for (int p = 0; p < PAGES_PER_SECTION; ++p)
            page += "<a href=\"" + section + "/p" + std::to_string(p) + ".html\">p</a>\n";
        site.write(section + ".html", page + "</body></html>\n");
        std::filesystem::create_directories(site.path() / section);
        for (int p = 0; p < PAGES_PER_SECTION; ++p) {
            const std::string body = "<html><body><a href=\"../" + section + ".html\">s</a>"
                + "<a href=\"p" + std::to_string((p + 1) % PAGES_PER_SECTION) + ".html\">n</a>"
                + "<a href=\"p" + std::to_string((p + 7) % PAGES_PER_SECTION) + ".html\">m</a>"
                + std::string(static_cast<std::size_t>(2500 + 13 * p), 'x') + "</body></html>\n";
            site.write(section + "/p" + std::to_string(p) + ".html", body);
        }
    }
    site.write("index.html", index + "</body></html>\n");
}

struct Site {
    Site()
    {
        write_site(files);
        nginx = std::make_unique<test::NginxServer>(
            files.path(), "limit_req zone=paced burst=10000;");
    }

    test::TempDir files;
    std::unique_ptr<test::NginxServer> nginx;
};

// The settings a program started without a profile has, with arguments applied.
void program_settings(Settings& settings, const std::vector<std::string>& arguments)
{
    settings.flags = DEFAULT_FLAGS;
    settings.maxDepth = DEFAULT_MAX_DEPTH;
    settings.maxRetries = 0;
    settings.connections = DEFAULT_CONNECTIONS;
    std::vector<const char*> argv { "tamrix" };
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    StringList urls;
    ASSERT_EQ(
        parse_command_line(static_cast<int>(argv.size()), argv.data(), urls, settings), CMDLINE_OK);
}

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The program as a batch without a display, its home and runtime folder in home.
std::unique_ptr<test::ChildProcess> start_program(
    const test::TempDir& home, const std::vector<std::string>& arguments)
{
    const std::string base = home.path().string();
    std::filesystem::create_directories(home.path() / "run");
    std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
    return std::make_unique<test::ChildProcess>(TAMRIX_PROGRAM, arguments,
        std::vector<std::string> { "PATH=/usr/bin:/bin", "HOME=" + base,
            "XDG_CONFIG_HOME=" + base + "/config", "XDG_RUNTIME_DIR=" + base + "/run" },
        home.path());
}

// The program killed with SIGKILL once its log has `tried` entries. The
// entries it tried, or nullopt when it ended before.
std::optional<std::size_t> run_and_kill(const test::TempDir& home,
    const std::vector<std::string>& arguments, const std::string& logFile, std::size_t tried)
{
    const std::unique_ptr<test::ChildProcess> started = start_program(home, arguments);
    test::ChildProcess& program = *started;
    for (int i = 0; i < 6000; ++i) {
        if (count_of(test::read_file(logFile), "Trying '") >= tried) {
            program.send_signal(SIGKILL);
            program.wait(10s);
            return count_of(test::read_file(logFile), "Trying '");
        }
        if (program.wait(5ms))
            return std::nullopt;
    }
    ADD_FAILURE() << "the program neither got on nor ended";
    return std::nullopt;
}

// Entries the journal at path holds as ended.
std::size_t journaled(const std::string& path)
{
    const std::optional<JournalContents> contents = load_journal(path);
    return contents ? journal_progress(*contents).done : 0;
}

// The uninterrupted run's entries and stored tree, and how many requests it made.
struct Reference {
    Observed seen;
    std::size_t requests = 0;
};

Reference uninterrupted(const Site& site, const std::vector<std::string>& options)
{
    RunObserver harness(1);
    std::vector<std::string> arguments = options;
    arguments.push_back("-t" + harness.data().string());
    program_settings(harness.settings, arguments);
    const std::size_t before = site.nginx->requests().size();
    Reference reference;
    reference.seen = harness.run(site.nginx->url("/index.html"));
    reference.requests = site.nginx->requests().size() - before;
    EXPECT_FALSE(std::filesystem::exists(harness.data() / ".tamrix"))
        << "a run that ended with Done. left its journal";
    return reference;
}

// The entries with their states and depths, and the stored files with their
// attributes, are those of the uninterrupted run; the first difference is told.
void expect_same_copy(const Observed& expected, const Observed& got)
{
    EXPECT_EQ(expected.entries.size(), got.entries.size());
    for (std::size_t i = 0; i < std::min(expected.entries.size(), got.entries.size()); ++i) {
        if (expected.entries[i] != got.entries[i]) {
            ADD_FAILURE() << "entry " << i << ": " << got.entries[i] << ", not "
                          << expected.entries[i];
            break;
        }
    }
    EXPECT_EQ(expected.tree.size(), got.tree.size());
    for (const auto& [name, content] : expected.tree) {
        const auto found = got.tree.find(name);
        if (found == got.tree.end() || found->second != content) {
            ADD_FAILURE() << name << (found == got.tree.end() ? " is missing" : " differs");
            break;
        }
    }
}

TEST(RunContinue, KilledRunsContinuedGiveTheUninterruptedResult)
{
    const Site site;
    ASSERT_TRUE(site.nginx->running()) << site.nginx->error();

    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::size_t> killsAt; // entries tried by each run before its kill
        std::size_t inFlight; // most requests one run can have out at once
    };

    const Case cases[] = {
        { "one connection", { "-u-", "-c1" }, { 5, 200, 600 }, 2 },
        { "fetched ahead", { "-u-", "-c4" }, { 150, 650 }, 4 * 3 + 2 },
        { "kept connections", { "-u-", "-c3", "-k" }, { 400 }, 3 * 3 + 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reference reference = uninterrupted(site, c.options);
        ASSERT_GT(reference.seen.entries.size(), 800u);

        test::TempDir home;
        RunObserver harness(1);
        std::vector<std::string> arguments = c.options;
        arguments.push_back("-t" + harness.data().string());
        arguments.push_back("-o" + harness.log_file());
        arguments.push_back("-j");
        arguments.push_back(site.nginx->url("/index.html"));
        const std::size_t before = site.nginx->requests().size();
        const std::string journal
            = journal_path(harness.data().string(), site.nginx->url("/index.html"));
        std::size_t kills = 0;
        std::size_t done = 0;
        std::size_t requested = before;
        for (const std::size_t at : c.killsAt) {
            // Each continued run tries only what is left: its own count starts again.
            std::filesystem::remove(harness.log_file());
            if (!run_and_kill(home, arguments, harness.log_file(), at))
                continue;
            ++kills;
            std::this_thread::sleep_for(100ms); // nginx logs a request once answered
            const std::size_t nowDone = journaled(journal);
            const std::size_t nowRequested = site.nginx->requests().size();
            EXPECT_GE(nowDone, done) << "a continued run lost what its journal held";
            // A kill costs what the journal had not yet kept: at most the last
            // second's work (nginx answers 400 a second) and what was in flight.
            EXPECT_LE(nowRequested - requested, nowDone - done + 480 + c.inFlight);
            done = nowDone;
            requested = nowRequested;
        }
        EXPECT_GT(kills, 0u);
        EXPECT_GT(done, 0u) << "no kill came after the journal's first write";

        arguments.pop_back();
        program_settings(harness.settings, arguments);
        harness.settings.logPath.set(harness.log_file());
        harness.journalChoice = JournalChoice::CONTINUE;
        const Observed continued = harness.run(site.nginx->url("/index.html"));
        const std::string log = test::read_file(harness.log_file());
        EXPECT_NE(log.find("Continuing the interrupted run: "), std::string::npos)
            << log.substr(0, 2000) << test::read_file(home.path() / "stderr");
        expect_same_copy(reference.seen, continued);
        for (const std::string& left : test::leftovers(harness.data()))
            ADD_FAILURE() << "left behind: " << left;
        EXPECT_FALSE(std::filesystem::exists(harness.data() / ".tamrix"));

        // What the journal held as ended is never fetched again.
        EXPECT_EQ(site.nginx->requests().size() - requested, reference.requests - done);
    }
}

// SIGTERM (or Ctrl+C) stops the run: the journal holds everything that ended.
TEST(RunContinue, ASignalLeavesTheWholeJournal)
{
    const Site site;
    ASSERT_TRUE(site.nginx->running()) << site.nginx->error();
    const std::vector<std::string> options { "-u-", "-c3" };
    const Reference reference = uninterrupted(site, options);

    test::TempDir home;
    RunObserver harness(1);
    std::vector<std::string> arguments = options;
    arguments.push_back("-t" + harness.data().string());
    arguments.push_back("-o" + harness.log_file());
    arguments.push_back(site.nginx->url("/index.html"));
    {
        const std::unique_ptr<test::ChildProcess> started = start_program(home, arguments);
        test::ChildProcess& program = *started;
        for (int i = 0; i < 6000 && count_of(test::read_file(harness.log_file()), "Trying '") < 200;
             ++i)
            std::this_thread::sleep_for(2ms);
        program.send_signal(SIGTERM);
        EXPECT_TRUE(program.wait(20s).has_value());
    }
    const std::string log = test::read_file(harness.log_file());
    const std::string journal
        = journal_path(harness.data().string(), site.nginx->url("/index.html"));
    // Every entry that ended before the signal, up to the one Stop cut short.
    const std::size_t tried = count_of(log, "Trying '");
    EXPECT_GE(journaled(journal) + 1, tried);
    EXPECT_LT(tried, reference.seen.entries.size());

    arguments.pop_back();
    program_settings(harness.settings, arguments);
    harness.settings.logPath.set(harness.log_file());
    harness.journalChoice = JournalChoice::CONTINUE;
    expect_same_copy(reference.seen, harness.run(site.nginx->url("/index.html")));
}

// Stops the run once its log has `tried` entries.
std::function<void(RetrievalJob&)> stop_after(const RunObserver& harness, std::size_t tried)
{
    return [logFile = harness.log_file(), tried](RetrievalJob& job) {
        for (int i = 0; i < 6000; ++i) {
            if (count_of(test::read_file(logFile), "Trying '") >= tried)
                break;
            std::this_thread::sleep_for(2ms);
        }
        stop_run(job);
    };
}

TEST(RunContinue, AStoppedRunContinuesWhereItStopped)
{
    const Site site;
    ASSERT_TRUE(site.nginx->running()) << site.nginx->error();
    const std::vector<std::string> options { "-u-", "-c3" };
    const Reference reference = uninterrupted(site, options);

    RunObserver harness(1);
    std::vector<std::string> arguments = options;
    arguments.push_back("-t" + harness.data().string());
    program_settings(harness.settings, arguments);
    harness.run(site.nginx->url("/index.html"), stop_after(harness, 500));
    ASSERT_LT(
        count_of(test::read_file(harness.log_file()), "Trying '"), reference.seen.entries.size());
    const std::string journal
        = journal_path(harness.data().string(), site.nginx->url("/index.html"));
    ASSERT_TRUE(std::filesystem::exists(journal));

    harness.journalChoice = JournalChoice::CONTINUE;
    const Observed continued = harness.run(site.nginx->url("/index.html"));
    expect_same_copy(reference.seen, continued);
    const std::string log = test::read_file(harness.log_file());
    EXPECT_NE(log.find("Continuing the interrupted run: "), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(journal));

    // The list shows the ended entries first, with their texts, then the rest.
    ASSERT_FALSE(continued.notes.empty());
    std::size_t restored = 0;
    for (const std::string& note : continued.notes)
        restored += note.rfind("restored ", 0) == 0;
    EXPECT_EQ(restored, 1u);
}

TEST(RunContinue, ChangedSettingsStartAfreshAndSaySo)
{
    const Site site;
    ASSERT_TRUE(site.nginx->running()) << site.nginx->error();
    RunObserver harness(1);
    program_settings(harness.settings, { "-u-", "-c2", "-t" + harness.data().string() });
    harness.run(site.nginx->url("/index.html"), stop_after(harness, 50));

    struct Case {
        const char* option;
        const char* words;
    };

    const Case cases[] = {
        { "-d3", "the depth limit differs" },
        { "-u", "retrieving modified items only differs" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        RunObserver other(1);
        std::filesystem::copy(
            harness.data(), other.data(), std::filesystem::copy_options::recursive);
        program_settings(other.settings, { "-u-", "-c2", c.option, "-t" + other.data().string() });
        other.journalChoice = JournalChoice::CONTINUE;
        other.run(site.nginx->url("/index.html"), stop_after(other, 5));
        const std::string log = test::read_file(other.log_file());
        EXPECT_NE(log.find(std::string("Not continuing the interrupted run: ") + c.words + "."),
            std::string::npos)
            << log;
        EXPECT_EQ(log.find("Continuing the interrupted run"), std::string::npos);
    }
}

TEST(RunContinue, AJournalThatCannotBeWrittenLeavesTheRunWorking)
{
    const Site site;
    ASSERT_TRUE(site.nginx->running()) << site.nginx->error();
    RunObserver harness(1);
    program_settings(harness.settings, { "-u-", "-c2", "-t" + harness.data().string() });
    std::filesystem::create_directories(harness.data());
    // A file where the journals' folder goes.
    harness.dir.write("data/.tamrix", "not a folder");
    const Observed stopped = harness.run(site.nginx->url("/index.html"), stop_after(harness, 300));
    const std::string log = test::read_file(harness.log_file());
    EXPECT_EQ(count_of(log, "Run journal not kept: cannot make the folder of the run journal "), 1u)
        << log;
    EXPECT_GE(stopped.entries.size(), 300u);
    EXPECT_EQ(test::read_file(harness.data() / ".tamrix"), "not a folder");
}

} // namespace
} // namespace tamrix
