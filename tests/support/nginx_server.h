// NginxServer: a real nginx serving a fixture folder on 127.0.0.1 at a free port,
// run as a child process for the lifetime of one test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "support/temp_dir.h"

namespace tamrix::test {

// nginx runs in the foreground in a process group of its own, with its configuration,
// pid file, logs and temporary folders in a private temporary folder. It is told to stop
// when the thread that started it ends, so even a crashed test leaves no server behind:
// create and destroy the fixture on the same thread (the test's).
// A TLS listener: nginx speaks only TLS on the port, with this certificate chain and key.
struct NginxTls {
    std::string certificate;
    std::string key;
};

// One line of the access log.
struct NginxRequest {
    std::uint64_t connection = 0; // nginx's serial number of the connection
    std::uint64_t connectionRequests = 0; // 1 for the first request on the connection
    std::string request; // "GET /path HTTP/1.1"
    int status = 0;
    bool tlsReused = false; // the connection resumed a TLS session
};

// One line of the timed log: when nginx began to read a request.
struct NginxTimedRequest {
    double started = 0; // seconds since the epoch, to the millisecond
    std::string request; // "GET /path HTTP/1.1"
};

// The records of an access log, in the order nginx wrote them; lines that do
// not have the form of access_log() are left out.
std::vector<NginxRequest> parse_access_log(std::string_view log);

// The loopback addresses nginx listens on, at the same port.
enum class NginxListen { IPV4, IPV6, BOTH }; // 127.0.0.1, [::1], both

class NginxServer {
public:
    // Serves root (static files; the types html, htm, gif, jpg and txt are known) at a
    // free port. extraServerConfig goes inside the server{} block, for example
    // "location = /old.html { return 302 /new.html; }"; "limit_req zone=paced
    // burst=10000;" there makes nginx answer at most 400 requests a second. Returns once the port
    // accepts connections, or after about 10 s with running() false and error() saying why. With
    // tls, the port speaks TLS 1.2 and 1.3 (session tickets and a session cache on) and url() gives
    // https:// URLs.
    explicit NginxServer(std::filesystem::path root, std::string extraServerConfig = {},
        std::optional<NginxTls> tls = std::nullopt, NginxListen listen = NginxListen::IPV4);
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

    // "http://127.0.0.1:<port>" (https:// with TLS; [::1] for NginxListen::IPV6) followed by
    // path.
    std::string url(std::string_view path = "/") const;

    // The access log: one line per request,
    // "<connection> <connection requests> <request line> <status> <reused>", where
    // <reused> is "r" for a resumed TLS session, "." for a full handshake and "-" without TLS.
    // The connection's fields come first, so "<request line> <status> <reused>\n" can
    // still be looked for as text.
    std::string access_log() const;

    // The access log parsed; nginx writes a line once its reply is sent, so the last
    // lines may come a little after the client has read the reply.
    std::vector<NginxRequest> requests() const { return parse_access_log(access_log()); }

    // Each request's start ($msec less $request_time, from a second log), in
    // the order nginx wrote them, as late as requests().
    std::vector<NginxTimedRequest> timed_requests() const;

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
    std::optional<NginxTls> tlsFiles;
    NginxListen listening = NginxListen::IPV4;
    pid_t child = -1;
    std::uint16_t listenPort = 0;
    std::string failure;
};

} // namespace tamrix::test
