// NginxServer: a real nginx serving a fixture folder on 127.0.0.1 at a free port,
// run as a child process for the lifetime of one test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "support/temp_dir.h"

namespace tamrix::test {

// nginx runs in the foreground in a process group of its own, with its configuration,
// pid file, logs and temporary folders in a private temporary folder. It is told to stop
// when the thread that started it ends, so even a crashed test leaves no server behind:
// create and destroy the fixture on the same thread (the test's).
class NginxServer {
public:
    // Serves root (static files; the types html, htm, gif, jpg and txt are known) at a
    // free port. extraServerConfig goes inside the server{} block, for example
    // "location = /old.html { return 302 /new.html; }". Returns once the port accepts
    // connections, or after about 10 s with running() false and error() saying why.
    explicit NginxServer(std::filesystem::path root, std::string extraServerConfig = {});
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;
    NginxServer(NginxServer&&) = delete;
    NginxServer& operator=(NginxServer&&) = delete;
    // SIGQUIT, then SIGKILL to the whole process group after 5 s; always reaps nginx.
    ~NginxServer();

    // False when nginx could not be started or has exited since.
    bool running() const;

    const std::string& error() const { return failure; }

    std::uint16_t port() const { return listenPort; }

    // "http://127.0.0.1:<port>" followed by path.
    std::string url(std::string_view path = "/") const;

    // nginx's error log and anything it wrote to stderr, for failure messages.
    std::string error_log() const;

private:
    enum class Start { READY, RETRY, FAILED };

    Start start_once();
    std::string write_config() const;
    bool wrote_pid_file() const;
    void stop();

    TempDir work; // declared first: removed only after nginx has stopped
    std::filesystem::path servedRoot;
    std::string extraConfig;
    pid_t child = -1;
    std::uint16_t listenPort = 0;
    std::string failure;
};

} // namespace tamrix::test
