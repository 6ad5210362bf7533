#include "support/child_process.h"

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/temp_dir.h"

namespace tamrix::test {

namespace {

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
    const std::vector<std::string>& environment, const std::filesystem::path& folder,
    const ChildStreams& streams)
    : outputFolder(folder)
    , redirected(streams)
{
    std::vector<std::string> argv { program };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp = environment;
    std::vector<char*> argPointers = pointers(argv);
    std::vector<char*> envPointers = pointers(envp);
    const std::string out = (streams.output.empty() ? folder / "stdout" : streams.output).string();
    const std::string err = (streams.errors.empty() ? folder / "stderr" : streams.errors).string();

    pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        const int input = open("/dev/null", O_RDONLY);
        const int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errors = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (input < 0 || output < 0 || errors < 0 || chdir(folder.c_str()) != 0)
            _exit(126);
        dup2(input, 0);
        dup2(output, 1);
        dup2(errors, 2);
        // The test's own signal mask must not reach the program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argPointers[0], argPointers.data(), envPointers.data());
        _exit(127);
    }
}

ChildProcess::~ChildProcess()
{
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

void ChildProcess::send_signal(int signal) const
{
    if (pid > 0)
        kill(pid, signal);
}

bool ChildProcess::blocks_signals(
    std::initializer_list<int> signals, std::chrono::milliseconds timeout) const
{
    std::uint64_t wanted = 0;
    for (const int signal : signals)
        wanted |= std::uint64_t { 1 } << (signal - 1);
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid > 0 && std::chrono::steady_clock::now() < deadline) {
        std::ifstream file(status);
        std::string line;
        while (std::getline(file, line)) {
            if (!line.starts_with("SigBlk:"))
                continue;
            const std::uint64_t blocked = std::stoull(line.substr(7), nullptr, 16);
            if ((blocked & wanted) == wanted)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    if (pid <= 0)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            pid = -1;
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string ChildProcess::output() const
{
    return redirected.output.empty() ? read_file(outputFolder / "stdout") : std::string();
}

std::string ChildProcess::errors() const
{
    return redirected.errors.empty() ? read_file(outputFolder / "stderr") : std::string();
}

} // namespace tamrix::test
