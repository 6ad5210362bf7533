#include "program/export_command.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "export/site_export.h"
#include "program/terminal_text.h"

namespace tamrix {

namespace {

constexpr auto PROGRESS_LINE_INTERVAL = std::chrono::seconds(1);
constexpr long SIGNAL_POLL_NS = 100'000'000;

void say(const std::string& line)
{
    std::fputs(("tamrix: " + line + '\n').c_str(), stderr);
}

class PrintedProgress : public ExportObserver {
public:
    explicit PrintedProgress(std::string shownDestination)
        : destination(std::move(shownDestination))
    { }

    void started(std::size_t files, std::size_t hosts) override
    {
        say("exporting " + std::to_string(files) + " stored copies of " + std::to_string(hosts)
            + (hosts == 1 ? " host" : " hosts") + " to '" + destination + "'.");
        lastLine = std::chrono::steady_clock::now();
    }

    void progress(std::size_t done, std::size_t total) override
    {
        const auto now = std::chrono::steady_clock::now();
        if (done == total || now - lastLine < PROGRESS_LINE_INTERVAL)
            return;
        lastLine = now;
        say(std::to_string(done) + " of " + std::to_string(total) + " done.");
    }

    void failed(const std::string& name, const std::string& reason) override
    {
        say("cannot export '" + terminal_safe(name) + "': " + reason + '.');
    }

private:
    const std::string destination;
    std::chrono::steady_clock::time_point lastLine;
};

// The signals are blocked in every thread; this one takes them and turns
// them into the export's cancel.
class SignalCancel {
public:
    explicit SignalCancel(std::atomic<bool>& flag)
        : watcher([&flag](const std::stop_token& stop) {
            sigset_t signals;
            sigemptyset(&signals);
            sigaddset(&signals, SIGINT);
            sigaddset(&signals, SIGTERM);
            const timespec poll { 0, SIGNAL_POLL_NS };
            while (!stop.stop_requested()) {
                if (sigtimedwait(&signals, nullptr, &poll) > 0)
                    flag = true;
            }
        })
    { }

private:
    std::jthread watcher;
};

} // namespace

int run_export_command(const std::string& dataFolder, const std::string& destination,
    const std::vector<std::string>& hosts)
{
    std::atomic<bool> cancel { false };
    const SignalCancel signals(cancel);
    ExportRequest request { dataFolder, destination, hosts, &cancel };
    const std::string shown = terminal_safe(destination);
    PrintedProgress progress(shown);
    const ExportSummary summary = export_site(request, progress);
    if (!summary.refusal.empty()) {
        say(terminal_safe(summary.refusal));
        return EXIT_EXPORT_REFUSED;
    }
    if (summary.cancelled) {
        say("the export to '" + shown + "' was stopped; the files exported so far are complete.");
        return EXIT_EXPORT_INCOMPLETE;
    }
    if (summary.failures > 0) {
        say("the export to '" + shown + "' is incomplete: " + std::to_string(summary.failures)
            + (summary.failures == 1 ? " file" : " files") + " could not be written.");
        return EXIT_EXPORT_INCOMPLETE;
    }
    say("exported " + std::to_string(summary.files) + " stored copies to '" + shown
        + "': " + std::to_string(summary.written) + " written, " + std::to_string(summary.removed)
        + " removed.");
    return 0;
}

} // namespace tamrix
