#include "headless_chromium.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/prctl.h>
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

BrowserRun run_headless_chromium(const std::vector<std::string>& arguments,
    const std::filesystem::path& folder, std::chrono::seconds limit)
{
    std::vector<std::string> argv { CHROMIUM_PROGRAM, "--headless", "--no-sandbox", "--disable-gpu",
        "--no-first-run", "--disable-dev-shm-usage",
        "--user-data-dir=" + (folder / "profile").string() };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp { "PATH=/usr/bin:/bin", "HOME=" + folder.string() };
    std::vector<char*> argPointers = pointers(argv);
    std::vector<char*> envPointers = pointers(envp);
    const std::string out = (folder / "stdout").string();
    const std::string err = (folder / "stderr").string();

    BrowserRun run;
    // The browser's helpers outlive it for a moment; as their subreaper this
    // process reaps them, where the init of a container might not.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t child = fork();
    if (child < 0) {
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        return run;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        setpgid(0, 0);
        const int input = open("/dev/null", O_RDONLY);
        const int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errors = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (input < 0 || output < 0 || errors < 0 || chdir(folder.c_str()) != 0)
            _exit(126);
        dup2(input, 0);
        dup2(output, 1);
        dup2(errors, 2);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argPointers[0], argPointers.data(), envPointers.data());
        _exit(127);
    }
    // Set here as well, so the group exists before any kill, whichever of
    // the two runs first.
    setpgid(child, child);

    // Waited for without reaping, so that the group's id stays the browser's
    // until the whole group has been killed.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        siginfo_t info {};
        ended = waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0
            && info.si_pid == child;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(-child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    while (waitpid(-child, nullptr, 0) > 0) { }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    run.timedOut = !ended;
    run.exitCode = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.started = run.exitCode != 126 && run.exitCode != 127;
    run.output = read_file(out);
    run.errors = read_file(err);
    return run;
}

std::string certificate_spki_hash(const std::string& file)
{
    const std::string command = "env -i PATH=/usr/bin:/bin sh -c 'openssl x509 -in \"" + file
        + "\" -pubkey -noout | openssl pkey -pubin -outform der"
          " | openssl dgst -sha256 -binary | openssl enc -base64' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string hash;
    char buffer[256];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        hash.append(buffer, got);
    const int status = pclose(pipe);
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r'))
        hash.pop_back();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? hash : std::string();
}

} // namespace tamrix::test
