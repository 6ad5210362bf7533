// RunObserver: runs a job to its end and collects what a user can see of it
// (the URL list, the window's notifications, the event log, the stored tree
// with its attributes), masked so that two equal runs compare equal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "retrieval/job.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace tamrix::test {

class RecordingWindow;

// What a user can see of a run, with what may differ between two equal runs
// masked: timestamps, transfer rates, the server's Date, its port.
struct Observed {
    std::vector<std::string> entries; // "url state depth"
    std::vector<std::string> notes; // notifications, a run of figures as its last
    std::vector<std::string> log;
    std::map<std::string, std::string> tree; // path below the data folder: bytes, stamp, attributes
};

// Masks rates, 127.0.0.1's port, the Date header line and temporary folder names.
std::string masked(std::string text);

// Each file below data: its bytes, its modification time and its extended
// attributes (the reply's Date masked); folders as "folder". The run
// journals' folder is left out.
std::map<std::string, std::string> tree_of(const std::filesystem::path& data);

// Files a run left half-written below data: their names start with ".tamrix-".
std::vector<std::string> leftovers(const std::filesystem::path& data);

// Client sockets of this process connected to port on 127.0.0.1.
std::size_t connections_to(std::uint16_t port);

class RunObserver {
public:
    // Default flags, log mask 15, depth 2, one retry, a data folder and a log
    // of its own.
    explicit RunObserver(std::uint32_t connections);

    std::filesystem::path data() const { return dir.path() / "data"; }

    // The run's log as written, until the next run.
    std::string log_file() const { return dir.file("run.log"); }

    // Starts a run at start, calls meanwhile while it goes, waits up to 60 s
    // for its end and collects what it left.
    Observed run(
        const std::string& start, const std::function<void(RetrievalJob&)>& meanwhile = {});

    // The same, with meanwhile shown what the window has been told, so that
    // it can wait for the run to reach a point before it acts.
    Observed run(const std::string& start,
        const std::function<void(RetrievalJob&, const RecordingWindow&)>& meanwhile);

    Settings settings;
    TempDir dir;
    // Also masks the log lines that name the connection or the protocol: the
    // connect or reuse line, the TLS line, and the reply header lines that
    // differ between HTTP/1.0 and kept connections. Off: they are compared.
    bool maskConnectionLines = false;
    // Whether the run may continue an interrupted run of its start URL.
    JournalChoice journalChoice = JournalChoice::BY_SETTINGS;
};

// Adds a failure per list that differs, showing where the two part.
void expect_same(const Observed& expected, const Observed& got);

} // namespace tamrix::test
