#include "support/loopback_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>

namespace tamrix::test {

namespace {

constexpr auto IO_TIMEOUT = std::chrono::seconds(10);
// The accept loop wakes this often even without events, so no wait is unbounded.
constexpr int POLL_TICK_MS = 200;
constexpr auto CHUNK_PAUSE = std::chrono::milliseconds(1);
// Caps: a header is looked for in its first 64 KiB; a connection records at most 64 MiB.
constexpr std::size_t MAX_HEADER_BYTES = std::size_t { 64 } * 1024;
constexpr std::size_t MAX_RECORDED_BYTES = std::size_t { 64 } * 1024 * 1024;
constexpr std::size_t READ_BUFFER_BYTES = std::size_t { 16 } * 1024;

// The offset just past the empty line that ends a header, accepting bare LF line ends.
std::optional<std::size_t> header_end(std::string_view data)
{
    std::optional<std::size_t> end;
    if (const auto lf = data.find("\n\n"); lf != std::string_view::npos)
        end = lf + 2;
    if (const auto crlf = data.find("\n\r\n"); crlf != std::string_view::npos)
        end = std::min(end.value_or(crlf + 3), crlf + 3);
    return end;
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        return lower(x) == lower(y);
    });
}

// The Content-Length of a request header, 0 when absent or malformed.
std::size_t content_length(std::string_view header)
{
    while (!header.empty()) {
        const auto eol = header.find('\n');
        std::string_view line = header.substr(0, eol);
        header = eol == std::string_view::npos ? std::string_view() : header.substr(eol + 1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos
            || !equals_ignoring_case(line.substr(0, colon), "content-length"))
            continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        std::size_t length = 0;
        const auto parsed = std::from_chars(value.data(), value.data() + value.size(), length);
        return parsed.ec == std::errc() ? length : 0;
    }
    return 0;
}

int remaining_ms(std::chrono::steady_clock::time_point deadline)
{
    // Rounded up: a wait rounded down to 0 ms would return before the deadline.
    const auto left
        = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

} // namespace

LoopbackServer::LoopbackServer(std::vector<ScriptedReply> replies)
    : script(std::move(replies))
    , listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
    , stopEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (!listener.valid() || !stopEvent.valid()
        || bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listener.get(), 64) != 0
        || getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "loopback server: cannot listen on 127.0.0.1: "
                      << std::system_category().message(errno);
        return;
    }
    boundPort = ntohs(address.sin_port);
    worker = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer()
{
    if (!worker.joinable())
        return;
    const std::uint64_t one = 1;
    // An eventfd write of 8 bytes cannot be partial; the thread wakes from any poll.
    [[maybe_unused]] const auto written = ::write(stopEvent.get(), &one, sizeof one);
    worker.join();
}

std::string LoopbackServer::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(boundPort) + std::string(path);
}

std::vector<std::string> LoopbackServer::requests() const
{
    std::lock_guard lock(mutex);
    return received;
}

std::size_t LoopbackServer::connections() const
{
    std::lock_guard lock(mutex);
    return accepted;
}

bool LoopbackServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex);
    return requestRead.wait_for(lock, timeout, [&] { return requestsRead >= count; });
}

void LoopbackServer::release_stalled()
{
    std::lock_guard lock(mutex);
    for (Held& connection : held) {
        if (!connection.stalled)
            continue;
        shutdown(connection.socket.get(), SHUT_WR);
        connection.stalled = false;
    }
}

void LoopbackServer::run()
{
    std::vector<pollfd> polled;
    std::vector<std::size_t> heldIndex; // polled[i + 2] watches held[heldIndex[i]]
    for (;;) {
        polled.assign({ { stopEvent.get(), POLLIN, 0 }, { listener.get(), POLLIN, 0 } });
        heldIndex.clear();
        {
            std::lock_guard lock(mutex);
            // Released connections whose client has already closed have nothing left.
            std::erase_if(held, [](const Held& c) { return c.readEnded && !c.stalled; });
            for (std::size_t i = 0; i < held.size(); ++i) {
                if (held[i].readEnded)
                    continue;
                polled.push_back({ held[i].socket.get(), POLLIN, 0 });
                heldIndex.push_back(i);
            }
        }
        if (poll(polled.data(), polled.size(), POLL_TICK_MS) < 0 && errno != EINTR)
            break;
        if (polled[0].revents != 0)
            break;
        for (std::size_t i = 0; i < heldIndex.size(); ++i) {
            if (polled[i + 2].revents != 0)
                drain(held[heldIndex[i]]);
        }
        if ((polled[1].revents & POLLIN) == 0)
            continue;
        UniqueFd socket(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!socket.valid())
            continue;
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex);
            index = accepted++;
            if (index < script.size())
                received.emplace_back();
        }
        // Unscripted connections close here, before anything is read.
        if (index >= script.size())
            continue;
        const int on = 1;
        setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (!serve(std::move(socket), index))
            break;
    }
    std::lock_guard lock(mutex);
    held.clear();
}

// Returns false when the server is being destroyed.
bool LoopbackServer::serve(UniqueFd socket, std::size_t index)
{
    const ScriptedReply& reply = script[index];
    if (reply.waitForRequest) {
        if (!read_request(socket.get(), index))
            return false;
        count_request();
    }
    if (reply.delayBeforeSend.count() > 0 && !pause(reply.delayBeforeSend))
        return false;
    if (!send_reply(socket.get(), reply))
        return false;
    if (!reply.waitForRequest)
        count_request();

    if (reply.ending == ScriptedReply::RESET) {
        const linger abortive { 1, 0 };
        setsockopt(socket.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        return true;
    }
    if (reply.ending == ScriptedReply::CLOSE)
        shutdown(socket.get(), SHUT_WR);
    std::lock_guard lock(mutex);
    held.push_back({ std::move(socket), index, reply.ending == ScriptedReply::STALL, false });
    return true;
}

// Returns false when the server is being destroyed; a timeout or EOF ends the request.
bool LoopbackServer::read_request(int socket, std::size_t index)
{
    const auto deadline = std::chrono::steady_clock::now() + IO_TIMEOUT;
    std::string head; // the first bytes, until the header's end is known
    std::optional<std::size_t> needed; // header plus body, once the header is complete
    std::size_t total = 0;
    char buffer[READ_BUFFER_BYTES];
    while (!needed || total < *needed) {
        const Wait wait = wait_for(socket, POLLIN, deadline);
        if (wait == Wait::STOPPED)
            return false;
        if (wait == Wait::TIMED_OUT)
            return true;
        const ssize_t got = recv(socket, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got <= 0)
            return true;
        const std::string_view bytes(buffer, static_cast<std::size_t>(got));
        record(index, bytes);
        total += bytes.size();
        if (needed || head.size() >= MAX_HEADER_BYTES)
            continue;
        head.append(bytes.substr(0, MAX_HEADER_BYTES - head.size()));
        if (const auto end = header_end(head))
            needed = *end + content_length(std::string_view(head).substr(0, *end));
    }
    return true;
}

// Returns false when the server is being destroyed; a client that stops taking the
// reply, or closes, just ends the sending.
bool LoopbackServer::send_reply(int socket, const ScriptedReply& reply)
{
    const auto deadline = std::chrono::steady_clock::now() + IO_TIMEOUT;
    std::string_view rest = reply.bytes;
    while (!rest.empty()) {
        const std::size_t piece
            = reply.chunkSize == 0 ? rest.size() : std::min(reply.chunkSize, rest.size());
        std::string_view pending = rest.substr(0, piece);
        while (!pending.empty()) {
            const ssize_t sent = send(socket, pending.data(), pending.size(), MSG_NOSIGNAL);
            if (sent >= 0) {
                pending.remove_prefix(static_cast<std::size_t>(sent));
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                return true;
            const Wait wait = wait_for(socket, POLLOUT, deadline);
            if (wait == Wait::STOPPED)
                return false;
            if (wait == Wait::TIMED_OUT)
                return true;
        }
        rest.remove_prefix(piece);
        if (reply.chunkSize != 0 && !rest.empty() && !pause(CHUNK_PAUSE))
            return false;
    }
    return true;
}

// Records what the client sends after its reply, until it closes. Closing a socket over
// unread bytes would send RST instead of FIN, which tests of CLOSE must never see.
void LoopbackServer::drain(Held& connection)
{
    char buffer[READ_BUFFER_BYTES];
    for (;;) {
        const ssize_t got = recv(connection.socket.get(), buffer, sizeof buffer, 0);
        if (got > 0) {
            record(connection.index, std::string_view(buffer, static_cast<std::size_t>(got)));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return;
        std::lock_guard lock(mutex);
        connection.readEnded = true;
        return;
    }
}

void LoopbackServer::record(std::size_t index, std::string_view bytes)
{
    std::lock_guard lock(mutex);
    std::string& request = received[index];
    request.append(
        bytes.substr(0, MAX_RECORDED_BYTES - std::min(request.size(), MAX_RECORDED_BYTES)));
}

void LoopbackServer::count_request()
{
    {
        std::lock_guard lock(mutex);
        ++requestsRead;
    }
    requestRead.notify_all();
}

LoopbackServer::Wait LoopbackServer::wait_for(
    int socket, short events, std::chrono::steady_clock::time_point deadline) const
{
    for (;;) {
        pollfd polled[2] = { { stopEvent.get(), POLLIN, 0 }, { socket, events, 0 } };
        const int ready = poll(polled, 2, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || polled[0].revents != 0)
            return Wait::STOPPED;
        if (ready == 0)
            return Wait::TIMED_OUT;
        // Errors and hang-ups count as ready: the next recv or send reports them.
        return Wait::READY;
    }
}

// Sleeps for duration; false when the server is being destroyed meanwhile.
bool LoopbackServer::pause(std::chrono::milliseconds duration) const
{
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        pollfd polled { stopEvent.get(), POLLIN, 0 };
        const int ready = poll(&polled, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready == 0;
    }
}

} // namespace tamrix::test
