#include "program/export_command.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

#include "base/non_copyable.h"
#include "base/unique_fd.h"
#include "export/site_export.h"
#include "program/standard_streams.h"
#include "program/terminal_text.h"

namespace tamrix {

namespace {

constexpr auto PROGRESS_LINE_INTERVAL = std::chrono::seconds(1);

// A line that cannot be written stops nothing: the export goes on, and its
// exit code tells.
void say(const std::string& line)
{
    write_standard_error("tamrix: " + line + '\n');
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

// The signals are blocked in every thread; this one takes them from a
// signalfd and turns them into the export's cancel. An eventfd ends it at
// once when the export is over.
class SignalCancel : NonMovable {
public:
    explicit SignalCancel(std::atomic<bool>& flag)
        : signals(signal_descriptor())
        , stop(eventfd(0, EFD_CLOEXEC))
        , watcher([this, &flag] { watch(flag); })
    { }

    ~SignalCancel()
    {
        const std::uint64_t one = 1;
        if (write(stop.get(), &one, sizeof one) != sizeof one)
            watcher.detach(); // cannot be woken; it ends with the process
    }

private:
    static UniqueFd signal_descriptor()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        return UniqueFd(signalfd(-1, &set, SFD_CLOEXEC));
    }

    void watch(std::atomic<bool>& flag) const
    {
        if (!signals.valid() || !stop.valid())
            return;
        pollfd waits[2] = { { signals.get(), POLLIN, 0 }, { stop.get(), POLLIN, 0 } };
        for (;;) {
            if (poll(waits, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (waits[1].revents != 0)
                return;
            signalfd_siginfo taken {};
            if (read(signals.get(), &taken, sizeof taken) == sizeof taken)
                flag = true;
        }
    }

    UniqueFd signals;
    UniqueFd stop;
    std::jthread watcher; // joined when destroyed, after stop is written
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
