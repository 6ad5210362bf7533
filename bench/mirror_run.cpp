// Mirrors a site with one retrieval run, the way the program's batch mode
// will: prints the requests made, files stored, bytes and seconds.
// Usage: mirror_run URL DATA-FOLDER [-u] [-r] [-k] [-c N]
// (-u: conditional requests; -r: page parts; -k: kept connections; -c:
// fetches in flight, 0 or 1 for one at a time, the default here)
// With PROGRESS_EVERY=N in the environment it also writes "pages seconds" to
// standard error each time another N pages have been stored, so that the
// cost per page over the run shows.
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "retrieval/run.h"

namespace {

// A window that shows nothing and only waits for the end.
class SilentWindow : public tamrix::RunWindow {
public:
    SilentWindow(int progressEvery, std::chrono::steady_clock::time_point runStarted)
        : every(progressEvery)
        , started(runStarted)
    { }

    void run_ended() override
    {
        std::lock_guard guard(lock);
        ended = true;
        done.notify_all();
    }

    // Called on the worker only: no lock needed for the progress mark.
    void figures_changed(const tamrix::RunStatistics& status) override
    {
        if (every <= 0 || status.pagesRetrieved < nextMark)
            return;
        nextMark = (status.pagesRetrieved / every + 1) * every;
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(stderr, "%d %.3f\n", status.pagesRetrieved, seconds);
    }

    void entries_queued(tamrix::StringEntry*, std::int32_t) override { }

    void entries_restored(
        tamrix::StringEntry*, std::int32_t, const std::vector<std::string>&) override
    { }

    void next_entry(tamrix::RecordHandle&) override { }

    void status_text(tamrix::RecordHandle, const char*) override { }

    void wait()
    {
        std::unique_lock guard(lock);
        done.wait(guard, [this] { return ended; });
    }

private:
    const int every;
    const std::chrono::steady_clock::time_point started;
    int nextMark = every;
    std::mutex lock;
    std::condition_variable done;
    bool ended = false;
};

bool set_connections(std::string_view text, tamrix::Settings& settings)
{
    std::uint32_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc() || end != text.data() + text.size() || count > tamrix::MAX_CONNECTIONS)
        return false;
    settings.connections = count;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    tamrix::Settings settings;
    settings.flags = tamrix::OPT_LINKS | tamrix::OPT_IMAGES | tamrix::SCOPE_DOWN;
    bool usable = argc >= 3;
    for (int i = 3; usable && i < argc; ++i) {
        if (std::strcmp(argv[i], "-u") == 0) {
            settings.flags |= tamrix::OPT_MODIFIED_ONLY;
            continue;
        }
        if (std::strcmp(argv[i], "-k") == 0) {
            settings.keepAlive = true;
            continue;
        }
        if (std::strcmp(argv[i], "-r") == 0) {
            settings.flags |= tamrix::OPT_PAGE_PARTS;
            continue;
        }
        usable = std::strcmp(argv[i], "-c") == 0 && i + 1 < argc
            && set_connections(argv[++i], settings);
    }
    if (!usable) {
        std::fprintf(stderr, "usage: %s URL DATA-FOLDER [-u] [-r] [-k] [-c N]   (N: 0 to %u)\n",
            argv[0], tamrix::MAX_CONNECTIONS);
        return 2;
    }
    settings.logMask = tamrix::LOG_MAIN;
    settings.dataPath.set(argv[2]);

    const char* progress = std::getenv("PROGRESS_EVERY");
    const auto started = std::chrono::steady_clock::now();
    SilentWindow window(progress ? std::atoi(progress) : 0, started);
    auto job = tamrix::start_run(settings, argv[1], window);
    if (!job)
        return 1;
    window.wait();
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%d %d %lld %.3f\n", job->status.pagesTried, job->status.pagesRetrieved,
        static_cast<long long>(job->status.totalBytes), seconds);
    tamrix::free_run(job);
    return 0;
}
