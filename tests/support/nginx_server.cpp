#include "support/nginx_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/unique_fd.h"
#include "support/loopback_port.h"

namespace tamrix::test {

namespace {

constexpr const char* NGINX_PROGRAM = "/usr/sbin/nginx";
// Another process may take the free port before nginx binds it; then a new port is tried.
constexpr int START_ATTEMPTS = 4;
constexpr auto START_TIMEOUT = std::chrono::seconds(10);
constexpr auto QUIT_TIMEOUT = std::chrono::seconds(5);
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(10);
constexpr int EXEC_REPORT_TIMEOUT_MS = 10'000;

std::string error_text(int code)
{
    return std::system_category().message(code);
}

bool accepts_connections(std::uint16_t port, bool ipv6)
{
    if (ipv6) {
        UniqueFd probe(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        return probe.valid()
            && connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address)
            == 0;
    }
    UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = loopback_address(port);
    return probe.valid()
        && connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// A double-quoted nginx configuration string.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

std::string read_file(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True once the process has ended; it is left a zombie, so its PID (and the process
// group of the same number) cannot be reused before it is reaped.
bool has_exited(pid_t process)
{
    siginfo_t info {};
    if (waitid(P_PID, static_cast<id_t>(process), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno != EINTR;
    return info.si_pid == process;
}

} // namespace

std::vector<NginxRequest> parse_access_log(std::string_view log)
{
    // The request line may hold spaces; the fields around it cannot.
    static const std::regex line("^(\\d+) (\\d+) (.*) (\\d{3}) ([-r.])$");
    std::vector<NginxRequest> records;
    std::istringstream lines { std::string(log) };
    for (std::string text; std::getline(lines, text);) {
        std::smatch field;
        if (!std::regex_match(text, field, line))
            continue;
        records.push_back({ std::stoull(field[1]), std::stoull(field[2]), field[3],
            std::stoi(field[4]), field[5] == "r" });
    }
    return records;
}

NginxServer::NginxServer(std::filesystem::path root, std::string extraServerConfig,
    std::optional<NginxTls> tls, NginxListen listen)
    : servedRoot(std::move(root))
    , extraConfig(std::move(extraServerConfig))
    , tlsFiles(std::move(tls))
    , listening(listen)
{
    std::error_code error;
    servedRoot = std::filesystem::absolute(servedRoot, error);
    if (error || work.path().empty()) {
        failure = "no usable folder to serve or to work in";
        return;
    }
    if (access(NGINX_PROGRAM, X_OK) != 0) {
        failure = std::string(NGINX_PROGRAM) + " cannot be run: " + error_text(errno);
        return;
    }
    for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
        if (start_once() != Start::RETRY)
            return;
    }
}

NginxServer::~NginxServer()
{
    stop();
}

bool NginxServer::running() const
{
    return child > 0 && !has_exited(child);
}

std::string NginxServer::url(std::string_view path) const
{
    const char* host = listening == NginxListen::IPV6 ? "[::1]:" : "127.0.0.1:";
    return (tlsFiles ? "https://" : "http://") + std::string(host) + std::to_string(listenPort)
        + std::string(path);
}

std::string NginxServer::access_log() const
{
    return read_file(work.file("access.log"));
}

std::vector<NginxTimedRequest> NginxServer::timed_requests() const
{
    std::vector<NginxTimedRequest> records;
    std::istringstream lines(read_file(work.file("timed.log")));
    for (std::string text; std::getline(lines, text);) {
        std::istringstream fields(text);
        double ended = 0;
        double took = 0;
        NginxTimedRequest record;
        if (!(fields >> ended >> took) || !std::getline(fields >> std::ws, record.request))
            continue;
        record.started = ended - took;
        records.push_back(std::move(record));
    }
    return records;
}

std::string NginxServer::error_log() const
{
    std::string log = read_file(work.file("error.log"));
    const std::string output = read_file(work.file("stderr.log"));
    if (!output.empty())
        log += "stderr: " + output;
    return log;
}

bool NginxServer::wrote_pid_file() const
{
    return read_file(work.file("nginx.pid")) == std::to_string(child) + "\n";
}

std::string NginxServer::write_config() const
{
    const auto in_work = [&](std::string_view name) {
        return quoted(work.file(name));
    };
    std::string config;
    // Workers run as nobody by default and could not read the private 0700 folders.
    if (geteuid() == 0)
        config += "user root;\n";
    config += "master_process on;\n"
              "worker_processes 1;\n"
              "daemon off;\n"
              "worker_shutdown_timeout 1s;\n";
    config += "pid " + in_work("nginx.pid") + ";\n";
    config += "lock_file " + in_work("nginx.lock") + ";\n";
    config += "error_log " + in_work("error.log") + ";\n";
    config += "events { worker_connections 64; }\n"
              "http {\n"
              "    types { text/html html htm; image/gif gif; image/jpeg jpg; text/plain txt; }\n"
              "    default_type application/octet-stream;\n";
    config += "    log_format tamrix "
              "'$connection $connection_requests $request $status $ssl_session_reused';\n";
    config += "    access_log " + in_work("access.log") + " tamrix;\n";
    config += "    log_format tamrix_timed '$msec $request_time $request';\n";
    config += "    access_log " + in_work("timed.log") + " tamrix_timed;\n";
    // For servers slower than loopback: "limit_req zone=paced burst=10000;"
    // in extraServerConfig spaces the requests 2.5 ms apart, held in turn.
    config += "    limit_req_zone $server_port zone=paced:1m rate=400r/s;\n";
    config += "    client_body_temp_path " + in_work("client_body") + ";\n";
    config += "    proxy_temp_path " + in_work("proxy") + ";\n";
    config += "    fastcgi_temp_path " + in_work("fastcgi") + ";\n";
    config += "    uwsgi_temp_path " + in_work("uwsgi") + ";\n";
    config += "    scgi_temp_path " + in_work("scgi") + ";\n";
    config += "    server {\n";
    const std::string ending = std::to_string(listenPort) + (tlsFiles ? " ssl" : "") + ";\n";
    if (listening != NginxListen::IPV6)
        config += "        listen 127.0.0.1:" + ending;
    if (listening != NginxListen::IPV4)
        config += "        listen [::1]:" + ending;
    if (tlsFiles) {
        config += "        ssl_certificate " + quoted(tlsFiles->certificate) + ";\n";
        config += "        ssl_certificate_key " + quoted(tlsFiles->key) + ";\n";
        config += "        ssl_protocols TLSv1.2 TLSv1.3;\n";
        config += "        ssl_session_cache shared:tamrix:1m;\n";
    }
    config += "        server_name localhost;\n";
    config += "        root " + quoted(servedRoot.string()) + ";\n";
    if (!extraConfig.empty())
        config += "        " + extraConfig + "\n";
    config += "    }\n}\n";
    return config;
}

NginxServer::Start NginxServer::start_once()
{
    listenPort = free_loopback_port();
    if (listenPort == 0) {
        failure = std::string("no free port on 127.0.0.1: ") + error_text(errno);
        return Start::FAILED;
    }
    std::error_code ignored;
    std::filesystem::remove(work.file("error.log"), ignored);
    std::filesystem::remove(work.file("nginx.pid"), ignored);
    const std::string configFile = work.write("nginx.conf", write_config());

    // Everything the child needs is prepared here: after fork it may only make
    // async-signal-safe calls, as other threads may hold locks.
    std::vector<std::string> args = { NGINX_PROGRAM, "-p", work.path().string() + "/", "-c",
        configFile, "-e", work.file("error.log") };
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    UniqueFd input(open("/dev/null", O_RDONLY | O_CLOEXEC));
    UniqueFd output(
        open(work.file("stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    int ends[2] = { -1, -1 };
    if (!input.valid() || !output.valid() || pipe2(ends, O_CLOEXEC) != 0) {
        failure = std::string("cannot prepare to start nginx: ") + error_text(errno);
        return Start::FAILED;
    }
    UniqueFd reportRead(ends[0]);
    UniqueFd reportWrite(ends[1]);
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0) {
        failure = std::string("fork: ") + error_text(errno);
        return Start::FAILED;
    }
    if (pid == 0) {
        // A shell's background job ignores SIGQUIT and SIGINT; nginx must start as a
        // service would, with every signal at its default and none blocked.
        struct sigaction byDefault = {};
        byDefault.sa_handler = SIG_DFL;
        for (int number = 1; number < NSIG; ++number)
            sigaction(number, &byDefault, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr); // NOLINT(concurrency-mt-unsafe): one thread
        // Its own group, so workers left behind can be killed with the master.
        setpgid(0, 0);
        // SIGTERM is nginx's fast shutdown, which also stops its workers.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(126);
        dup2(input.get(), STDIN_FILENO);
        dup2(output.get(), STDOUT_FILENO);
        dup2(output.get(), STDERR_FILENO);
        execv(argv[0], argv.data());
        const int code = errno;
        [[maybe_unused]] const auto written = ::write(reportWrite.get(), &code, sizeof code);
        _exit(127);
    }
    child = pid;
    // Both sides set the group, so it exists whichever runs first.
    setpgid(pid, pid);
    reportWrite.reset();

    // The report pipe closes on a successful exec and carries errno otherwise.
    pollfd report { reportRead.get(), POLLIN, 0 };
    int code = 0;
    if (poll(&report, 1, EXEC_REPORT_TIMEOUT_MS) == 1
        && read(reportRead.get(), &code, sizeof code) == static_cast<ssize_t>(sizeof code)) {
        stop();
        failure = std::string("cannot run ") + NGINX_PROGRAM + ": " + error_text(code);
        return Start::FAILED;
    }

    const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
    while (std::chrono::steady_clock::now() < deadline) {
        const bool exited = has_exited(child);
        // The port listens before nginx handles signals; it writes its pid file after,
        // and a stop signal that came earlier would be lost. A connection proves little
        // if nginx lost the port to another listener.
        if (!exited && wrote_pid_file()
            && accepts_connections(listenPort, listening == NginxListen::IPV6)
            && (listening != NginxListen::BOTH || accepts_connections(listenPort, true))
            && error_log().find("Address already in use") == std::string::npos) {
            failure.clear();
            return Start::READY;
        }
        const std::string log = error_log();
        if (log.find("Address already in use") != std::string::npos) {
            stop();
            failure = "port " + std::to_string(listenPort) + " was taken:\n" + log;
            return Start::RETRY;
        }
        if (exited) {
            stop();
            failure = "nginx exited while starting:\n" + log;
            return Start::FAILED;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    stop();
    failure = "nginx did not accept connections within 10 s:\n" + error_log();
    return Start::FAILED;
}

void NginxServer::stop()
{
    if (child <= 0)
        return;
    // SIGQUIT is the graceful stop; worker_shutdown_timeout bounds it to about 1 s.
    kill(child, SIGQUIT);
    const auto deadline = std::chrono::steady_clock::now() + QUIT_TIMEOUT;
    while (!has_exited(child) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(POLL_INTERVAL);
    // The master is not reaped yet, so the group number is still ours: this reaches a
    // master that ignored SIGQUIT and any worker it left behind, and nothing else.
    kill(-child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    child = -1;
}

} // namespace tamrix::test
