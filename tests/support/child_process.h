// ChildProcess: a program run by a test, with its own environment, working
// folder and output files, waited for with a deadline and never left behind.
#pragma once

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tamrix::test {

// Where a child's standard output and error go instead of the files in its
// folder, such as /dev/full; empty: the file in the folder.
struct ChildStreams {
    std::filesystem::path output;
    std::filesystem::path errors;
};

class ChildProcess {
public:
    // Starts program with arguments (argv[1]...) in folder, with exactly the
    // environment given ("NAME=value"), standard input from /dev/null, and
    // standard output and error into files in folder ("stdout", "stderr"),
    // or where streams says. On failure the test fails and running() is false.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
        const std::vector<std::string>& environment, const std::filesystem::path& folder,
        const ChildStreams& streams = {});
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&&) = delete;
    ChildProcess& operator=(ChildProcess&&) = delete;
    // Kills a child still running (SIGKILL) and reaps it.
    ~ChildProcess();

    bool running() const { return pid > 0; }

    void send_signal(int signal) const;

    // True once the child blocks every signal in signals (its main thread's
    // mask), so that they will wait for it instead of ending it; false after
    // timeout or when it has ended.
    bool blocks_signals(
        std::initializer_list<int> signals, std::chrono::milliseconds timeout) const;

    // The exit code once the child has exited within timeout; nullopt when it
    // is still running then, or was ended by a signal.
    std::optional<int> wait(std::chrono::milliseconds timeout);

    // What the child wrote to the folder's files; empty for a stream sent
    // elsewhere.
    std::string output() const;
    std::string errors() const;

private:
    pid_t pid = -1;
    std::filesystem::path outputFolder;
    ChildStreams redirected;
};

} // namespace tamrix::test
