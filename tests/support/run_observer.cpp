#include "support/run_observer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "retrieval/run.h"
#include "support/recording_window.h"

namespace tamrix::test {

namespace {

std::string attributes_of(const std::filesystem::path& file)
{
    std::string names(
        static_cast<std::size_t>(std::max<ssize_t>(0, listxattr(file.c_str(), nullptr, 0))), '\0');
    names.resize(static_cast<std::size_t>(
        std::max<ssize_t>(0, listxattr(file.c_str(), names.data(), names.size()))));
    std::set<std::string> sorted;
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const std::string name = names.c_str() + at;
        std::string value(static_cast<std::size_t>(std::max<ssize_t>(
                              0, getxattr(file.c_str(), name.c_str(), nullptr, 0))),
            '\0');
        getxattr(file.c_str(), name.c_str(), value.data(), value.size());
        // The reply's Date is the server's clock, not the run's doing.
        sorted.insert(name + "=" + (name == "user.HTTP.DATE" ? "#" : masked(value)));
    }
    std::string all;
    for (const std::string& each : sorted)
        all += each + ";";
    return all;
}

// A log line as it would read on a connection of its own, or nothing for a
// line that only some connections have.
std::optional<std::string> without_connection(const std::string& line)
{
    static const std::regex opened("^(Connected to|Reusing the connection to) ('.*'\\.\\.\\.)$");
    static const std::regex tls("^TLS with '.*' \\(.*, (full handshake|session resumed)\\)\\.$");
    static const std::regex framing(
        "^(Connection|Keep-Alive|Transfer-Encoding|Content-Encoding|Content-Length|Vary):.*$",
        std::regex::icase);
    if (std::regex_match(line, tls) || std::regex_match(line, framing))
        return std::nullopt;
    return std::regex_replace(line, opened, "Connection to $2");
}

const std::string& text_of(const std::string& line)
{
    return line;
}

std::string text_of(const std::pair<const std::string, std::string>& file)
{
    return file.first + " = " + file.second;
}

// Shows where two lists part, with a little of what comes before.
template<class List> void expect_same_list(const char* what, const List& expected, const List& got)
{
    if (expected == got)
        return;
    std::size_t at = 0;
    auto one = expected.begin();
    auto other = got.begin();
    while (one != expected.end() && other != got.end() && *one == *other) {
        ++one;
        ++other;
        ++at;
    }
    std::ostringstream where;
    where << what << " part at " << at << " of " << expected.size() << "/" << got.size();
    if (one != expected.end())
        where << "\n  expected: " << text_of(*one);
    if (other != got.end())
        where << "\n  got:      " << text_of(*other);
    ADD_FAILURE() << where.str();
}

} // namespace

std::string masked(std::string text)
{
    // A body that came within the clock's millisecond has no rate.
    static const std::regex rate(" \\(\\d+ bytes, \\d+ cps\\)| \\(\\d+ cps\\)");
    static const std::regex port("127\\.0\\.0\\.1:\\d+");
    static const std::regex portLine("^\\* Port: \\d+$");
    static const std::regex date("^Date: .*$");
    static const std::regex folder("tamrix-test-[A-Za-z0-9]+");
    text = std::regex_replace(text, folder, "tamrix-test-X");
    text = std::regex_replace(text, rate, "");
    text = std::regex_replace(text, port, "127.0.0.1:PORT");
    text = std::regex_replace(text, portLine, "* Port: PORT");
    return std::regex_replace(text, date, "Date: #");
}

std::map<std::string, std::string> tree_of(const std::filesystem::path& data)
{
    std::map<std::string, std::string> tree;
    if (!std::filesystem::exists(data))
        return tree;
    for (auto walk = std::filesystem::recursive_directory_iterator(data);
         walk != std::filesystem::recursive_directory_iterator(); ++walk) {
        const auto& item = *walk;
        const std::string name = std::filesystem::relative(item.path(), data).string();
        // The run journals are the run's, not stored copies.
        if (walk.depth() == 0 && name == ".tamrix") {
            walk.disable_recursion_pending();
            continue;
        }
        if (!item.is_regular_file()) {
            tree[name] = "folder";
            continue;
        }

        struct stat info { };

        stat(item.path().c_str(), &info);
        tree[name] = read_file(item.path()) + "|" + std::to_string(info.st_mtime) + "|"
            + attributes_of(item.path());
    }
    return tree;
}

std::vector<std::string> leftovers(const std::filesystem::path& data)
{
    std::vector<std::string> found;
    if (!std::filesystem::exists(data))
        return found;
    for (const auto& item : std::filesystem::recursive_directory_iterator(data)) {
        if (item.path().filename().string().rfind(".tamrix-", 0) == 0)
            found.push_back(item.path().string());
    }
    return found;
}

std::size_t connections_to(std::uint16_t port)
{
    std::set<std::string> ours;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (target.rfind("socket:[", 0) == 0)
            ours.insert(target.substr(8, target.size() - 9));
    }
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    // The table may list a socket twice when it changes while it is read.
    std::set<std::string> counted;
    char remote[16];
    std::snprintf(remote, sizeof remote, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, peer, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> peer >> state >> queues >> timer >> retransmits >> uid >> timeout
            >> inode;
        if (peer.size() >= 5 && peer.substr(peer.size() - 5) == remote && ours.count(inode))
            counted.insert(inode);
    }
    return counted.size();
}

RunObserver::RunObserver(std::uint32_t connections)
{
    settings.flags = DEFAULT_FLAGS;
    settings.logMask = 15;
    settings.maxDepth = 2;
    settings.maxRetries = 1;
    settings.connections = connections;
    settings.dataPath.set(data().string());
    settings.logPath.set(log_file());
}

Observed RunObserver::run(
    const std::string& start, const std::function<void(RetrievalJob&)>& meanwhile)
{
    return run(start, [&meanwhile](RetrievalJob& job, const RecordingWindow&) {
        if (meanwhile)
            meanwhile(job);
    });
}

Observed RunObserver::run(const std::string& start,
    const std::function<void(RetrievalJob&, const RecordingWindow&)>& meanwhile)
{
    using namespace std::chrono_literals;
    std::filesystem::remove(log_file());
    RecordingWindow window;
    std::vector<int> rows(500);
    for (int& row : rows)
        window.records.push_back(&row);
    const auto row_of = [&](RecordHandle record) {
        const auto found = std::find(window.records.begin(), window.records.end(), record);
        return found == window.records.end() ? -1
                                             : static_cast<int>(found - window.records.begin());
    };
    Observed seen;
    auto job = start_run(settings, start, window, journalChoice);
    EXPECT_NE(job, nullptr);
    if (!job)
        return seen;
    if (meanwhile)
        meanwhile(*job, window);
    EXPECT_TRUE(window.wait_for_end(60s));
    for (const StringEntry* entry = job->queue.head; entry; entry = entry->next) {
        seen.entries.push_back(masked(entry->text) + " " + std::to_string(entry->state) + " "
            + std::to_string(entry->depth));
    }
    free_run(job);

    const auto notes = window.notifications();
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const Notification& note = notes[i];
        std::ostringstream text;
        switch (note.kind) {
        case Notification::FIGURES: {
            // How many progress steps a body takes is the network's doing.
            if (i + 1 < notes.size() && notes[i + 1].kind == Notification::FIGURES)
                continue;
            const RunStatistics& f = note.figures;
            text << "figures " << masked(note.url) << " " << f.itemBytes << "/" << f.itemSize
                 << " total " << f.totalBytes << " got " << f.pagesRetrieved << " tried "
                 << f.pagesTried << " pending " << f.pending;
            break;
        }
        case Notification::STATUS_TEXT:
            text << "text #" << row_of(note.record) << " " << masked(note.text);
            break;
        case Notification::NEXT_ENTRY:
            text << "next #" << row_of(note.record);
            break;
        case Notification::QUEUED:
            text << "queued";
            for (const std::string& url : note.queued)
                text << " " << masked(url);
            break;
        case Notification::RESTORED:
            text << "restored";
            for (std::size_t k = 0; k < note.queued.size(); ++k)
                text << " " << masked(note.queued[k]) << " '"
                     << (k < note.texts.size() ? masked(note.texts[k]) : "?") << "'";
            break;
        case Notification::RUN_ENDED:
            text << "end";
            break;
        }
        seen.notes.push_back(text.str());
    }
    static const std::regex stamp("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d  ");
    std::istringstream log(read_file(log_file()));
    for (std::string line; std::getline(log, line);) {
        line = masked(std::regex_replace(line, stamp, ""));
        if (!maskConnectionLines) {
            seen.log.push_back(line);
        } else if (auto kept = without_connection(line)) {
            seen.log.push_back(std::move(*kept));
        }
    }
    seen.tree = tree_of(data());
    return seen;
}

void expect_same(const Observed& expected, const Observed& got)
{
    expect_same_list("entries", expected.entries, got.entries);
    expect_same_list("log", expected.log, got.log);
    expect_same_list("notifications", expected.notes, got.notes);
    expect_same_list("files", expected.tree, got.tree);
}

} // namespace tamrix::test
