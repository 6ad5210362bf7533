// Continuing an interrupted run from its journal: 100,000 entries of one
// host, queued as a crawl queues them, all but the last 100 ended. Reading
// the journal and rebuilding the queue alone, each part and both; then a
// whole continued run, from start_run to its first request reaching a
// loopback server, with a data folder that holds only the journal and with
// one that also holds the stored copies of the ended entries, the journal
// read from the page cache and from the disk.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/unique_fd.h"
#include "retrieval/job.h"
#include "retrieval/run.h"
#include "retrieval/run_continuation.h"
#include "retrieval/run_journal.h"
#include "retrieval/run_journal_format.h"
#include "retrieval/transfer.h"
#include "settings/settings.h"
#include "settings/string_list.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t ENTRIES = 100000;
constexpr std::uint32_t PENDING = 100;
// Links a page adds to the queue; pages found late add none, as in a crawl
// where most of the queue is leaves.
constexpr std::uint32_t FAN_OUT = 20;

// About 60 characters: "http://127.0.0.1:40123/manual/part-042/ch-17/page-42345.html".
std::string entry_url(std::uint16_t port, std::uint32_t index)
{
    const std::string origin = "http://127.0.0.1:" + std::to_string(port) + "/manual/";
    if (index == 0)
        return origin + "index.html";
    char path[64];
    std::snprintf(path, sizeof path, "part-%03u/ch-%02u/%s-%05u.%s", index / 1000, index / 50 % 20,
        index % 4 == 3 ? "fig" : "page", index, index % 4 == 3 ? "png" : "html");
    return origin + path;
}

tamrix::JournalEnded ended_record(std::uint32_t index)
{
    tamrix::JournalEnded ended;
    ended.entry = index;
    const bool failed = index % 1000 == 999;
    ended.state = failed ? tamrix::ENTRY_FAILED : tamrix::ENTRY_DONE;
    ended.scanned = !failed && index % 4 != 3;
    ended.retrieved = !failed;
    ended.bytes = failed ? 0 : 2000 + index * 7919ULL % 40000;
    ended.text = failed ? "Not Found" : "OK";
    return ended;
}

// The journal a run leaves: after each entry's work, the entries it found,
// then its end. Entry i > 0 was found on entry (i - 1) / FAN_OUT.
std::string make_journal(const tamrix::RunJournalHeader& header, std::uint16_t port)
{
    std::string journal = tamrix::encode_header(header);
    std::vector<std::int32_t> depth(ENTRIES, 1);
    std::uint32_t queued = 0;
    for (std::uint32_t done = 0; done < ENTRIES - PENDING; ++done) {
        for (const std::uint32_t found = std::min(ENTRIES, FAN_OUT * done + FAN_OUT + 1);
             queued < found; ++queued) {
            tamrix::JournalQueued record;
            record.text = entry_url(port, queued);
            if (queued > 0) {
                record.parent = (queued - 1) / FAN_OUT;
                depth[queued] = depth[*record.parent] + 1;
            }
            record.depth = depth[queued];
            record.scanDepth = depth[queued];
            record.redirects = queued % 500 == 499 ? 1 : 0;
            tamrix::append_record(journal, record);
        }
        tamrix::append_record(journal, ended_record(done));
    }
    return journal;
}

// Writes the file whole; cold: synced and dropped from the page cache, so
// that it is read from the disk as after a restart.
bool write_file(const std::string& path, std::string_view bytes, bool cold)
{
    const tamrix::UniqueFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file.valid())
        return false;
    while (!bytes.empty()) {
        const ssize_t written = write(file.get(), bytes.data(), bytes.size());
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return !cold
        || (fdatasync(file.get()) == 0
            && posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED) == 0);
}

// Answers every request with a 404 and closes; notes when the first request
// after each arm() arrived. Listens on a free port of 127.0.0.1.
class FirstRequestServer {
public:
    FirstRequestServer()
    {
        listener.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!listener.valid()
            || bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || listen(listener.get(), 16) != 0
            || getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            listener.reset();
            return;
        }
        port = ntohs(address.sin_port);
        serving = std::thread([this] { serve(); });
    }

    FirstRequestServer(const FirstRequestServer&) = delete;
    FirstRequestServer& operator=(const FirstRequestServer&) = delete;
    FirstRequestServer(FirstRequestServer&&) = delete;
    FirstRequestServer& operator=(FirstRequestServer&&) = delete;

    ~FirstRequestServer()
    {
        ending = true;
        if (serving.joinable())
            serving.join();
    }

    bool valid() const { return listener.valid(); }

    void arm()
    {
        const std::lock_guard hold(lock);
        arrived.reset();
    }

    // When the first request since arm() came; nullopt after timeout.
    std::optional<Clock::time_point> wait_first(std::chrono::seconds timeout)
    {
        std::unique_lock hold(lock);
        came.wait_for(hold, timeout, [this] { return arrived.has_value(); });
        return arrived;
    }

    std::uint16_t port = 0;

private:
    void serve()
    {
        while (!ending) {
            pollfd ready { listener.get(), POLLIN, 0 };
            if (poll(&ready, 1, 50) <= 0)
                continue;
            const tamrix::UniqueFd client(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client.valid())
                continue;
            char request[4096];
            if (recv(client.get(), request, sizeof request, 0) <= 0)
                continue;
            const Clock::time_point now = Clock::now();
            {
                const std::lock_guard hold(lock);
                if (!arrived)
                    arrived = now;
            }
            came.notify_all();
            constexpr std::string_view answer
                = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            send(client.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
        }
    }

    tamrix::UniqueFd listener;
    std::atomic<bool> ending { false };
    std::mutex lock;
    std::condition_variable came;
    std::optional<Clock::time_point> arrived;
    std::thread serving;
};

// A window that shows nothing and only waits for the end.
class SilentWindow : public tamrix::RunWindow {
public:
    void run_ended() override
    {
        const std::lock_guard hold(lock);
        ended = true;
        done.notify_all();
    }

    void figures_changed(const tamrix::RunStatistics&) override { }

    void entries_queued(tamrix::StringEntry*, std::int32_t) override { }

    void entries_restored(
        tamrix::StringEntry*, std::int32_t count, const std::vector<std::string>&) override
    {
        restored = count;
    }

    void next_entry(tamrix::RecordHandle&) override { }

    void status_text(tamrix::RecordHandle, const char*) override { }

    void wait()
    {
        std::unique_lock hold(lock);
        done.wait(hold, [this] { return ended; });
    }

    std::int32_t restored = 0;

private:
    std::mutex lock;
    std::condition_variable done;
    bool ended = false;
};

// The server, the settings of the interrupted run, and two data folders
// holding its journal, one of them also the ended entries' stored copies
// (empty files). Made once; removed when the program ends.
class Fixture {
public:
    Fixture()
        : root(std::filesystem::temp_directory_path()
            / ("tamrix-journal-continue-bench-" + std::to_string(getpid())))
    {
        if (!server.valid())
            return;
        startUrl = entry_url(server.port, 0);
        // Links and images below the start, the log off; only the data
        // folders differ, and they are not in the journal's header.
        for (tamrix::Settings* each : { &bare, &stored })
            each->flags = tamrix::OPT_LINKS | tamrix::OPT_IMAGES | tamrix::SCOPE_DOWN;
        journal = make_journal(tamrix::RunJournalHeader::of(bare, startUrl), server.port);
        ready
            = make_folder(bare, "journal-only", false) && make_folder(stored, "with-copies", true);
    }

    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;
    Fixture(Fixture&&) = delete;
    Fixture& operator=(Fixture&&) = delete;

    ~Fixture()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // Puts the journal back as the interrupted run left it: a continued run
    // appends to it.
    bool restore_journal(const std::string& folder, bool cold = false) const
    {
        return write_file(tamrix::journal_path(folder, startUrl), journal, cold);
    }

    FirstRequestServer server;
    std::string startUrl;
    std::string journal;
    tamrix::Settings bare; // the data folder holds the journal only
    tamrix::Settings stored; // and the stored copies
    bool ready = false;

private:
    bool make_folder(tamrix::Settings& settings, const char* name, bool copies)
    {
        const std::string folder = (root / name).string();
        settings.dataPath.set(folder);
        std::error_code failed;
        std::filesystem::create_directories(
            std::filesystem::path(tamrix::journal_path(folder, startUrl)).parent_path(), failed);
        if (failed || !restore_journal(folder))
            return false;
        return !copies || store_copies(settings);
    }

    bool store_copies(const tamrix::Settings& settings)
    {
        std::filesystem::path made;
        for (std::uint32_t i = 0; i < ENTRIES - PENDING; ++i) {
            tamrix::UrlParts parts;
            tamrix::ResponseInfo info;
            if (tamrix::find_target(settings, entry_url(server.port, i), parts, info)
                != tamrix::TARGET_OK)
                return false;
            const std::filesystem::path file(info.localPath);
            std::error_code failed;
            if (file.parent_path() != made)
                std::filesystem::create_directories(file.parent_path(), failed);
            made = file.parent_path();
            const tamrix::UniqueFd copy(
                open(info.localPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            if (failed || !copy.valid())
                return false;
        }
        return true;
    }

    const std::filesystem::path root;
};

Fixture& fixture()
{
    static Fixture made;
    return made;
}

std::string data_folder(const tamrix::Settings& settings)
{
    const auto path = settings.dataPath.get();
    return path ? *path : std::string();
}

bool usable(benchmark::State& state)
{
    if (fixture().ready)
        return true;
    state.SkipWithError("cannot make the loopback server or the data folders");
    return false;
}

std::string journal_file()
{
    return tamrix::journal_path(data_folder(fixture().bare), fixture().startUrl);
}

void describe_journal(benchmark::State& state)
{
    state.counters["entries"] = ENTRIES;
    state.counters["bytes_per_entry"]
        = static_cast<double>(fixture().journal.size()) / static_cast<double>(ENTRIES);
    state.counters["journal_MB"] = static_cast<double>(fixture().journal.size()) / 1e6;
}

// The file read and its frames checked and decoded.
void journal_load(benchmark::State& state)
{
    if (!usable(state))
        return;
    const std::string path = journal_file();
    for (auto _ : state) {
        std::optional<tamrix::JournalContents> contents = tamrix::load_journal(path);
        if (!contents || contents->records.size() != 2 * ENTRIES - PENDING) {
            state.SkipWithError("the journal did not load whole");
            return;
        }
        benchmark::DoNotOptimize(contents);
    }
    describe_journal(state);
}

// The queue made from loaded records: entries, their parents and states.
// Clearing it is left out: that comes when the run ends.
void journal_rebuild_queue(benchmark::State& state)
{
    if (!usable(state))
        return;
    const std::optional<tamrix::JournalContents> contents = tamrix::load_journal(journal_file());
    if (!contents) {
        state.SkipWithError("the journal did not load");
        return;
    }
    auto queue = std::make_unique<tamrix::StringList>();
    for (auto _ : state) {
        const std::optional<tamrix::Continuation> continuation
            = tamrix::rebuild_queue(*contents, *queue);
        if (!continuation || continuation->progress.done != ENTRIES - PENDING) {
            state.SkipWithError("the queue was not rebuilt");
            return;
        }
        state.PauseTiming();
        queue = std::make_unique<tamrix::StringList>();
        state.ResumeTiming();
    }
    describe_journal(state);
}

// Both, as a continued run does them, the loaded records freed as there.
void journal_load_and_rebuild(benchmark::State& state)
{
    if (!usable(state))
        return;
    const std::string path = journal_file();
    auto queue = std::make_unique<tamrix::StringList>();
    for (auto _ : state) {
        {
            const std::optional<tamrix::JournalContents> contents = tamrix::load_journal(path);
            if (!contents || !tamrix::rebuild_queue(*contents, *queue)) {
                state.SkipWithError("the queue was not rebuilt");
                return;
            }
        }
        state.PauseTiming();
        queue = std::make_unique<tamrix::StringList>();
        state.ResumeTiming();
    }
    describe_journal(state);
}

// start_run with the choice to continue, until the first request of the
// first entry not ended reaches the server; then the run is stopped.
void continue_run(benchmark::State& state, bool copies, bool cold = false)
{
    if (!usable(state))
        return;
    Fixture& made = fixture();
    const tamrix::Settings& settings = copies ? made.stored : made.bare;
    const std::string folder = data_folder(settings);
    FirstRequestServer& server = made.server;
    for (auto _ : state) {
        if (!made.restore_journal(folder, cold)) {
            state.SkipWithError("cannot write the journal");
            return;
        }
        server.arm();
        SilentWindow window;
        const Clock::time_point started = Clock::now();
        auto job
            = tamrix::start_run(settings, made.startUrl, window, tamrix::JournalChoice::CONTINUE);
        if (!job) {
            state.SkipWithError("start_run failed");
            return;
        }
        const std::optional<Clock::time_point> first = server.wait_first(std::chrono::seconds(30));
        tamrix::stop_run(*job);
        window.wait();
        const bool continued = window.restored == static_cast<std::int32_t>(ENTRIES - PENDING);
        tamrix::free_run(job);
        if (!first || !continued) {
            state.SkipWithError(first ? "the run did not continue" : "no request came");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*first - started).count());
    }
    describe_journal(state);
}

void continue_run_journal_only(benchmark::State& state)
{
    continue_run(state, false);
}

// The data folder as the interrupted run left it: 99,900 stored copies in
// 2,000 folders.
void continue_run_with_copies(benchmark::State& state)
{
    continue_run(state, true);
}

// The same with the journal read from the disk, not the page cache.
void continue_run_with_copies_cold(benchmark::State& state)
{
    continue_run(state, true, true);
}

BENCHMARK(journal_load)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(journal_rebuild_queue)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(journal_load_and_rebuild)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(continue_run_journal_only)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(continue_run_with_copies)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(continue_run_with_copies_cold)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
