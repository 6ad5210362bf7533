// Load client for bench/proxy_https.sh: TLS connections that fetch one file
// again and again, through a proxy's tunnel (CONNECT) or straight from a TLS
// server, and the time to the first byte of an answer on fresh connections.
// Usage: tls_load [options] SERVER-ADDRESS:PORT PATH EXPECTED-FILE
//   --tunnel HOST:PORT  ask SERVER for a tunnel to HOST:PORT first; without
//                       it the TLS session is with SERVER itself
//   --ca FILE           the one authority trusted (required)
//   --clients C         connections at once, one thread each (default 1)
//   --seconds S         how long they keep fetching (default 5)
//   --fresh N           instead: N fresh connections one after the other,
//                       each timed from its connect to the first byte of its
//                       answer, after one untimed connection to the same host
//   --resume            with --fresh: each connection resumes the TLS session
//                       of the one before, as a browser would
// The certificate must name the tunnel's host, or else SERVER's address.
// Every answer must be a 200 with a Content-Length and exactly the bytes of
// EXPECTED-FILE. Prints one line of name=value pairs; any error or wrong
// answer ends the program with status 1 and a line on standard error.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <latch>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace {

using tamrix::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr std::size_t LOAD_READ_BLOCK = std::size_t { 64 } * 1024;
constexpr std::size_t LOAD_MAX_HEAD = std::size_t { 16 } * 1024;
// A server that stalls this long has failed the run; no wait is longer.
constexpr int LOAD_SOCKET_TIMEOUT_SECONDS = 10;
constexpr int LOAD_MAX_CLIENTS = 1000;
constexpr unsigned char LOAD_ALPN[] = { 8, 'h', 't', 't', 'p', '/', '1', '.', '1' };

struct SslContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

struct SslSessionFree {
    void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};

using SslContextPtr = std::unique_ptr<SSL_CTX, SslContextFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;
using SslSessionPtr = std::unique_ptr<SSL_SESSION, SslSessionFree>;

struct HostPort {
    std::string host;
    std::uint16_t port = 0;

    std::string text() const { return host + ':' + std::to_string(port); }
};

struct Options {
    HostPort server;
    std::optional<HostPort> tunnel;
    std::string path;
    std::string expected; // the body of every answer
    std::string caFile;
    int clients = 1;
    double seconds = 5;
    int fresh = 0;
    bool resume = false;
};

std::optional<HostPort> parse_host_port(std::string_view text)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    unsigned port = 0;
    const std::string_view digits = text.substr(colon + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535)
        return std::nullopt;
    return HostPort { std::string(text.substr(0, colon)), static_cast<std::uint16_t>(port) };
}

std::optional<int> parse_count(std::string_view text, int high)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > high)
        return std::nullopt;
    return value;
}

std::optional<std::string> read_whole_file(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

std::optional<Options> parse_options(int argc, char** argv)
{
    Options options;
    std::vector<std::string_view> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--resume") {
            options.resume = true;
        } else if (argument == "--tunnel" && hasValue) {
            options.tunnel = parse_host_port(argv[++i]);
            if (!options.tunnel)
                return std::nullopt;
        } else if (argument == "--ca" && hasValue) {
            options.caFile = argv[++i];
        } else if (argument == "--clients" && hasValue) {
            const std::optional<int> clients = parse_count(argv[++i], LOAD_MAX_CLIENTS);
            if (!clients)
                return std::nullopt;
            options.clients = *clients;
        } else if (argument == "--seconds" && hasValue) {
            const std::optional<int> seconds = parse_count(argv[++i], 3600);
            if (!seconds)
                return std::nullopt;
            options.seconds = *seconds;
        } else if (argument == "--fresh" && hasValue) {
            const std::optional<int> fresh = parse_count(argv[++i], 1'000'000);
            if (!fresh)
                return std::nullopt;
            options.fresh = *fresh;
        } else if (argument.starts_with("--")) {
            return std::nullopt;
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.size() != 3 || options.caFile.empty() || !positional[1].starts_with('/'))
        return std::nullopt;
    const std::optional<HostPort> server = parse_host_port(positional[0]);
    in_addr address {};
    if (!server || inet_pton(AF_INET, server->host.c_str(), &address) != 1)
        return std::nullopt;
    options.server = *server;
    options.path = positional[1];
    const std::optional<std::string> expected = read_whole_file(std::string(positional[2]));
    if (!expected) {
        std::fprintf(stderr, "tls_load: cannot read %s\n", std::string(positional[2]).c_str());
        return std::nullopt;
    }
    options.expected = *expected;
    return options;
}

std::string tls_failure(const char* what)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256] = "no reason given";
    if (code != 0)
        ERR_error_string_n(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

std::string errno_text(const char* what, int error)
{
    if (error == EAGAIN) // what a socket timeout gives
        return std::string(what) + ": no answer within "
            + std::to_string(LOAD_SOCKET_TIMEOUT_SECONDS) + " s";
    return std::string(what) + ": " + std::strerror(error);
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return (x | 0x20) == (y | 0x20);
    });
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The parts of an answer head the client acts on.
struct AnswerHead {
    int status = 0;
    std::optional<std::uint64_t> contentLength;
    bool chunked = false;
    bool keep = false;
};

// head: the status line and header lines, without the blank line's CRLF.
// Keep-alive follows RFC 9112 section 9.3: HTTP/1.1 keeps unless "close",
// HTTP/1.0 only with "keep-alive".
std::optional<AnswerHead> parse_answer_head(std::string_view head, std::string& error)
{
    const std::size_t lineEnd = head.find("\r\n");
    const std::string_view statusLine = head.substr(0, lineEnd);
    if (statusLine.size() < 12 || !statusLine.starts_with("HTTP/1.") || statusLine[8] != ' ') {
        error = "not an HTTP answer: " + std::string(statusLine.substr(0, 80));
        return std::nullopt;
    }
    AnswerHead answer;
    const bool http11 = statusLine[7] == '1';
    answer.keep = http11;
    const auto [end, failed]
        = std::from_chars(statusLine.data() + 9, statusLine.data() + 12, answer.status);
    if (failed != std::errc() || end != statusLine.data() + 12) {
        error = "bad status line: " + std::string(statusLine.substr(0, 80));
        return std::nullopt;
    }
    for (std::size_t at = lineEnd; at != std::string_view::npos && at + 2 < head.size();) {
        const std::size_t next = head.find("\r\n", at + 2);
        const std::string_view line = head.substr(at + 2, next - (at + 2));
        at = next;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (equal_ignoring_case(name, "Content-Length")) {
            std::uint64_t length = 0;
            const auto [lengthEnd, lengthError]
                = std::from_chars(value.data(), value.data() + value.size(), length);
            if (lengthError != std::errc() || lengthEnd != value.data() + value.size()
                || (answer.contentLength && *answer.contentLength != length)) {
                error = "bad Content-Length: " + std::string(line);
                return std::nullopt;
            }
            answer.contentLength = length;
        } else if (equal_ignoring_case(name, "Transfer-Encoding")) {
            answer.chunked = true;
        } else if (equal_ignoring_case(name, "Connection")) {
            if (equal_ignoring_case(value, "close"))
                answer.keep = false;
            else if (equal_ignoring_case(value, "keep-alive"))
                answer.keep = true;
        }
    }
    return answer;
}

// Moments of opening one connection.
struct OpenTimes {
    Clock::time_point start;
    Clock::time_point connected;
    Clock::time_point tunneled;
    Clock::time_point secured;
};

// One connection and the TLS session over it. One thread at a time.
class Connection {
public:
    // Connects, asks for the tunnel when there is one, and runs the TLS
    // handshake with the certificate checked; offers resume when given.
    // Null on failure, with error set.
    static std::unique_ptr<Connection> open(const Options& options, SSL_CTX* context,
        SSL_SESSION* resume, OpenTimes& times, std::string& error);

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&&) = delete;
    Connection& operator=(Connection&&) = delete;

    ~Connection()
    {
        // One close_notify, not waited for, as a browser leaves.
        if (ssl && !broken)
            SSL_shutdown(ssl.get());
        ERR_clear_error();
    }

    // Sends the GET and reads its answer whole. firstByte, when given, is set
    // to when the answer's first bytes came. keep is false when the server
    // ends the connection after this answer. False on any error or on an
    // answer that is not the expected 200, with error set.
    bool fetch(
        const Options& options, Clock::time_point* firstByte, bool& keep, std::string& error);

    SSL* get() const { return ssl.get(); }

private:
    bool send_all(std::string_view bytes, std::string& error);
    // Reads at least one more byte into the buffer.
    bool fill(std::string& error);

    UniqueFd socket;
    SslPtr ssl;
    std::string request;
    std::vector<char> buffer = std::vector<char>(LOAD_READ_BLOCK);
    std::size_t begin = 0;
    std::size_t end = 0;
    bool broken = false;
};

UniqueFd connect_to(const HostPort& server, std::string& error)
{
    UniqueFd made(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!made.valid()) {
        error = errno_text("socket", errno);
        return made;
    }
    const timeval timeout { LOAD_SOCKET_TIMEOUT_SECONDS, 0 };
    setsockopt(made.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(made.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // Browsers and curl write without Nagle's delay; so does this client.
    const int noDelay = 1;
    setsockopt(made.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port);
    inet_pton(AF_INET, server.host.c_str(), &address.sin_addr);
    if (connect(made.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = errno_text(("connect to " + server.text()).c_str(), errno);
        made.reset();
    }
    return made;
}

// Sends the CONNECT and reads the answer head from the plain socket. The
// proxy has nothing more to say before the client's first TLS record, so
// bytes after the head are a fault.
bool open_tunnel(int socket, const HostPort& target, std::string& error)
{
    const std::string connectRequest
        = "CONNECT " + target.text() + " HTTP/1.1\r\nHost: " + target.text() + "\r\n\r\n";
    if (send(socket, connectRequest.data(), connectRequest.size(), MSG_NOSIGNAL)
        != static_cast<ssize_t>(connectRequest.size())) {
        error = errno_text("sending CONNECT", errno);
        return false;
    }
    std::string head;
    char piece[512];
    std::size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos) {
        const ssize_t got = recv(socket, piece, sizeof piece, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got == 0 ? "the proxy closed the connection before answering the CONNECT"
                             : errno_text("reading the CONNECT answer", errno);
            return false;
        }
        head.append(piece, static_cast<std::size_t>(got));
        if (head.size() > LOAD_MAX_HEAD) {
            error = "CONNECT answer head too long";
            return false;
        }
        headEnd = head.find("\r\n\r\n");
    }
    const std::optional<AnswerHead> answer = parse_answer_head(head.substr(0, headEnd), error);
    if (!answer)
        return false;
    if (answer->status != 200) {
        error = "CONNECT refused: " + head.substr(0, head.find("\r\n"));
        return false;
    }
    if (headEnd + 4 != head.size()) {
        error = "the proxy sent " + std::to_string(head.size() - headEnd - 4)
            + " bytes after the CONNECT answer, before the TLS handshake";
        return false;
    }
    return true;
}

std::unique_ptr<Connection> Connection::open(const Options& options, SSL_CTX* context,
    SSL_SESSION* resume, OpenTimes& times, std::string& error)
{
    auto made = std::make_unique<Connection>();
    times.start = Clock::now();
    made->socket = connect_to(options.server, error);
    if (!made->socket.valid())
        return nullptr;
    times.connected = Clock::now();
    if (options.tunnel && !open_tunnel(made->socket.get(), *options.tunnel, error))
        return nullptr;
    times.tunneled = Clock::now();

    const HostPort& peer = options.tunnel ? *options.tunnel : options.server;
    made->request = "GET " + options.path + " HTTP/1.1\r\nHost: " + peer.text()
        + "\r\nConnection: keep-alive\r\n\r\n";
    made->ssl.reset(SSL_new(context));
    SSL* ssl = made->ssl.get();
    if (!ssl || SSL_set_fd(ssl, made->socket.get()) != 1) {
        made->broken = true;
        error = tls_failure("TLS setup");
        return nullptr;
    }
    in_addr ipv4 {};
    in6_addr ipv6 {};
    const bool isAddress = inet_pton(AF_INET, peer.host.c_str(), &ipv4) == 1
        || inet_pton(AF_INET6, peer.host.c_str(), &ipv6) == 1;
    // An address is checked against the certificate's IP names and is never
    // sent as the server name (RFC 6066 section 3).
    const bool named = isAddress
        ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), peer.host.c_str()) == 1
        : SSL_set_tlsext_host_name(ssl, peer.host.c_str()) == 1
            && SSL_set1_host(ssl, peer.host.c_str()) == 1;
    if (!named || (resume && SSL_set_session(ssl, resume) != 1)) {
        made->broken = true;
        error = tls_failure("TLS setup");
        return nullptr;
    }
    ERR_clear_error();
    errno = 0;
    if (const int done = SSL_connect(ssl); done != 1) {
        made->broken = true;
        const int socketError = errno;
        const long verified = SSL_get_verify_result(ssl);
        if (verified != X509_V_OK)
            error = std::string("TLS handshake: certificate refused: ")
                + X509_verify_cert_error_string(verified);
        else if (SSL_get_error(ssl, done) == SSL_ERROR_SYSCALL && socketError != 0)
            error = errno_text("TLS handshake", socketError);
        else if (SSL_get_error(ssl, done) == SSL_ERROR_SYSCALL)
            error = "TLS handshake: the server closed the connection";
        else
            error = tls_failure("TLS handshake");
        return nullptr;
    }
    times.secured = Clock::now();
    return made;
}

bool Connection::send_all(std::string_view bytes, std::string& error)
{
    while (!bytes.empty()) {
        ERR_clear_error();
        errno = 0;
        const int wrote = SSL_write(ssl.get(), bytes.data(), static_cast<int>(bytes.size()));
        if (wrote <= 0) {
            broken = true;
            error = errno != 0 && SSL_get_error(ssl.get(), wrote) == SSL_ERROR_SYSCALL
                ? errno_text("sending the request", errno)
                : tls_failure("sending the request");
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

bool Connection::fill(std::string& error)
{
    if (begin == end)
        begin = end = 0;
    if (end == buffer.size()) {
        error = "answer head too long";
        return false;
    }
    ERR_clear_error();
    errno = 0;
    const int got = SSL_read(ssl.get(), buffer.data() + end, static_cast<int>(buffer.size() - end));
    if (got > 0) {
        end += static_cast<std::size_t>(got);
        return true;
    }
    broken = true;
    const int kind = SSL_get_error(ssl.get(), got);
    if (kind == SSL_ERROR_ZERO_RETURN || (kind == SSL_ERROR_SYSCALL && errno == 0))
        error = "the server closed the connection in the middle of an answer";
    else if (kind == SSL_ERROR_SYSCALL)
        error = errno_text("reading the answer", errno);
    else
        error = tls_failure("reading the answer");
    return false;
}

bool Connection::fetch(
    const Options& options, Clock::time_point* firstByte, bool& keep, std::string& error)
{
    // One request at a time: anything already here came uninvited.
    if (begin != end) {
        error = std::to_string(end - begin) + " bytes came after the end of the last answer";
        return false;
    }
    if (!send_all(request, error))
        return false;
    std::size_t headEnd = std::string_view::npos;
    for (bool first = true; headEnd == std::string_view::npos; first = false) {
        if (!fill(error))
            return false;
        if (first && firstByte)
            *firstByte = Clock::now();
        headEnd = std::string_view(buffer.data() + begin, end - begin).find("\r\n\r\n");
        if (headEnd == std::string_view::npos && end - begin > LOAD_MAX_HEAD) {
            error = "answer head too long";
            return false;
        }
    }
    const std::string_view head(buffer.data() + begin, headEnd);
    const std::string statusLine(head.substr(0, head.find("\r\n")));
    const std::optional<AnswerHead> answer = parse_answer_head(head, error);
    if (!answer)
        return false;
    if (answer->status != 200) {
        error = "answer: " + statusLine;
        return false;
    }
    if (answer->chunked || !answer->contentLength) {
        error = "answer without Content-Length: " + statusLine;
        return false;
    }
    if (*answer->contentLength != options.expected.size()) {
        error = "answer announces " + std::to_string(*answer->contentLength)
            + " bytes, the file has " + std::to_string(options.expected.size());
        return false;
    }
    begin += headEnd + 4;
    for (std::size_t at = 0; at < options.expected.size();) {
        if (begin == end && !fill(error))
            return false;
        const std::size_t piece = std::min(end - begin, options.expected.size() - at);
        if (std::memcmp(buffer.data() + begin, options.expected.data() + at, piece) != 0) {
            error = "the body differs from the file near byte " + std::to_string(at);
            return false;
        }
        begin += piece;
        at += piece;
    }
    keep = answer->keep;
    return true;
}

SslContextPtr make_context(const Options& options)
{
    SslContextPtr context(SSL_CTX_new(TLS_client_method()));
    if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1
        || SSL_CTX_load_verify_locations(context.get(), options.caFile.c_str(), nullptr) != 1
        || SSL_CTX_set_alpn_protos(context.get(), LOAD_ALPN, sizeof LOAD_ALPN) != 0) {
        std::fprintf(stderr, "tls_load: %s\n", tls_failure(options.caFile.c_str()).c_str());
        return nullptr;
    }
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // Sessions are kept by hand (--resume) or not at all.
    SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_OFF);
    return context;
}

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Nearest rank: the smallest value with at least share of them at or below it.
double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(
        std::max(1.0, std::ceil(share * static_cast<double>(values.size()))));
    return values[std::min(rank, values.size()) - 1];
}

// Collects the first failure of any thread; the others stop at their next request.
class Failure {
public:
    void report(int client, const std::string& text)
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (!happened.exchange(true))
            first = "client " + std::to_string(client) + ": " + text;
    }

    bool seen() const { return happened.load(std::memory_order_relaxed); }

    const std::string& text() const { return first; } // after the threads ended

private:
    std::mutex lock;
    std::atomic<bool> happened { false };
    std::string first;
};

struct ClientFigures {
    std::uint64_t requests = 0;
    std::uint64_t reconnects = 0;
    Clock::time_point finished;
    std::vector<double> latencies; // ms, request sent to answer read
};

struct LoadShared {
    LoadShared(const Options& given, SSL_CTX* shared)
        : options(given)
        , context(shared)
        , ready(given.clients)
    { }

    const Options& options;
    SSL_CTX* context;
    std::latch ready;
    std::latch go { 1 };
    Clock::time_point deadline; // written before go opens
    Failure failure;
};

// One client: connects and fetches once untimed, then fetches until the
// deadline, opening a new connection whenever the server ends one.
void run_client(LoadShared& shared, int index, ClientFigures& figures)
{
    std::string error;
    OpenTimes times;
    std::unique_ptr<Connection> connection
        = Connection::open(shared.options, shared.context, nullptr, times, error);
    bool keep = false;
    const bool warmed = connection && connection->fetch(shared.options, nullptr, keep, error);
    if (!warmed)
        shared.failure.report(index, error);
    shared.ready.count_down();
    shared.go.wait();
    if (!warmed)
        return;
    figures.latencies.reserve(1 << 16);
    while (!shared.failure.seen() && Clock::now() < shared.deadline) {
        if (!keep) {
            connection = Connection::open(shared.options, shared.context, nullptr, times, error);
            if (!connection) {
                shared.failure.report(index, error);
                return;
            }
            ++figures.reconnects;
        }
        const Clock::time_point sent = Clock::now();
        if (!connection->fetch(shared.options, nullptr, keep, error)) {
            shared.failure.report(index, error);
            return;
        }
        figures.finished = Clock::now();
        figures.latencies.push_back(milliseconds(figures.finished - sent));
        ++figures.requests;
    }
}

int run_load(const Options& options, SSL_CTX* context)
{
    LoadShared shared(options, context);
    std::vector<ClientFigures> figures(static_cast<std::size_t>(options.clients));
    Clock::time_point start;
    {
        std::vector<std::jthread> clients;
        for (int i = 0; i < options.clients; ++i)
            clients.emplace_back(
                run_client, std::ref(shared), i, std::ref(figures[static_cast<std::size_t>(i)]));
        shared.ready.wait();
        start = Clock::now();
        shared.deadline = start
            + std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(options.seconds));
        shared.go.count_down();
    }
    if (shared.failure.seen()) {
        std::fprintf(stderr, "tls_load: %s\n", shared.failure.text().c_str());
        return 1;
    }
    std::uint64_t requests = 0;
    std::uint64_t reconnects = 0;
    Clock::time_point last = start;
    std::vector<double> latencies;
    for (const ClientFigures& client : figures) {
        requests += client.requests;
        reconnects += client.reconnects;
        last = std::max(last, client.finished);
        latencies.insert(latencies.end(), client.latencies.begin(), client.latencies.end());
    }
    const double seconds = std::chrono::duration<double>(last - start).count();
    std::printf("requests=%llu seconds=%.3f rps=%.0f p50_ms=%.3f p99_ms=%.3f reconnects=%llu\n",
        static_cast<unsigned long long>(requests), seconds,
        seconds > 0 ? static_cast<double>(requests) / seconds : 0.0, percentile(latencies, 0.5),
        percentile(latencies, 0.99), static_cast<unsigned long long>(reconnects));
    return 0;
}

int run_fresh(const Options& options, SSL_CTX* context)
{
    std::string error;
    OpenTimes times;
    SslSessionPtr session;
    std::vector<double> firstBytes, connects, tunnels, handshakes, answers;
    int resumed = 0;
    std::string protocol;
    // Connection 0 is untimed: the server meets the host for the first time.
    for (int i = 0; i <= options.fresh; ++i) {
        const std::unique_ptr<Connection> connection = Connection::open(
            options, context, options.resume ? session.get() : nullptr, times, error);
        Clock::time_point sent;
        Clock::time_point firstByte;
        bool keep = false;
        if (connection)
            sent = Clock::now();
        if (!connection || !connection->fetch(options, &firstByte, keep, error)) {
            std::fprintf(stderr, "tls_load: fresh connection %d: %s\n", i, error.c_str());
            return 1;
        }
        if (options.resume)
            session.reset(SSL_get1_session(connection->get()));
        if (i == 0)
            continue;
        resumed += SSL_session_reused(connection->get());
        protocol = SSL_get_version(connection->get());
        firstBytes.push_back(milliseconds(firstByte - times.start));
        connects.push_back(milliseconds(times.connected - times.start));
        tunnels.push_back(milliseconds(times.tunneled - times.connected));
        handshakes.push_back(milliseconds(times.secured - times.tunneled));
        answers.push_back(milliseconds(firstByte - sent));
    }
    std::printf("connections=%d first_byte_median_ms=%.3f first_byte_p99_ms=%.3f "
                "first_byte_max_ms=%.3f connect_ms=%.3f tunnel_ms=%.3f handshake_ms=%.3f "
                "answer_ms=%.3f resumed=%d protocol=%s\n",
        options.fresh, percentile(firstBytes, 0.5), percentile(firstBytes, 0.99),
        percentile(firstBytes, 1.0), percentile(connects, 0.5), percentile(tunnels, 0.5),
        percentile(handshakes, 0.5), percentile(answers, 0.5), resumed, protocol.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::optional<Options> options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr,
            "usage: %s [--tunnel HOST:PORT] --ca FILE [--clients C] [--seconds S] "
            "[--fresh N [--resume]] SERVER-ADDRESS:PORT PATH EXPECTED-FILE\n",
            argv[0]);
        return 2;
    }
    // A server that closes while a request goes out must give an error to
    // report, not end the program; OpenSSL writes to the socket with write().
    std::signal(SIGPIPE, SIG_IGN);
    const SslContextPtr context = make_context(*options);
    if (!context)
        return 1;
    return options->fresh > 0 ? run_fresh(*options, context.get())
                              : run_load(*options, context.get());
}
