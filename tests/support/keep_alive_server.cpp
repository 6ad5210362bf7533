#include "support/keep_alive_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>

namespace tamrix::test {

namespace {

constexpr auto IDLE_TIMEOUT = std::chrono::seconds(60);
constexpr auto SEND_TIMEOUT = std::chrono::seconds(10);
constexpr auto DRAIN_TIMEOUT = std::chrono::seconds(10);
constexpr auto PIECE_PAUSE = std::chrono::milliseconds(1);
constexpr std::size_t MAX_HEAD_BYTES = std::size_t { 64 } * 1024;
constexpr std::string_view HEAD_END = "\r\n\r\n";

int remaining_ms(std::chrono::steady_clock::time_point deadline)
{
    // Rounded up: a wait rounded down to 0 ms would return before the deadline.
    const auto left
        = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

// The second word of the request line.
std::string target_of(std::string_view head)
{
    const std::string_view line = head.substr(0, head.find("\r\n"));
    const auto from = line.find(' ');
    if (from == std::string_view::npos)
        return {};
    const auto to = line.find(' ', from + 1);
    return std::string(line.substr(from + 1, to == std::string_view::npos ? to : to - from - 1));
}

// "http://host:port/p?q" gives "/p?q"; an origin-form target stays as it is.
std::string path_of(const std::string& target)
{
    const auto scheme = target.find("://");
    if (target.starts_with('/') || scheme == std::string::npos)
        return target;
    const auto slash = target.find('/', scheme + 3);
    return slash == std::string::npos ? std::string("/") : target.substr(slash);
}

} // namespace

KeepAliveServer::KeepAliveServer(Answer replies)
    : answer(std::move(replies))
    , listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
    , stopEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener.valid() || !stopEvent.valid()
        || bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listener.get(), 64) != 0
        || getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "keep-alive server: cannot listen on 127.0.0.1: "
                      << std::system_category().message(errno);
        return;
    }
    boundPort = ntohs(address.sin_port);
    acceptor = std::thread([this] { accept_loop(); });
}

KeepAliveServer::~KeepAliveServer()
{
    if (!acceptor.joinable())
        return;
    const std::uint64_t one = 1;
    // An eventfd write of 8 bytes cannot be partial; every poll of it wakes.
    [[maybe_unused]] const auto written = ::write(stopEvent.get(), &one, sizeof one);
    acceptor.join();
    // The acceptor is gone: nothing adds to handlers any more.
    for (std::thread& handler : handlers)
        handler.join();
}

std::string KeepAliveServer::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(boundPort) + std::string(path);
}

std::size_t KeepAliveServer::connections() const
{
    const std::lock_guard guard(mutex);
    return open.size();
}

std::vector<KeptRequest> KeepAliveServer::requests() const
{
    const std::lock_guard guard(mutex);
    return seen;
}

bool KeepAliveServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(mutex);
    return requestSeen.wait_for(guard, timeout, [&] { return seen.size() >= count; });
}

bool KeepAliveServer::wait_for_idle(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(mutex);
    return requestSeen.wait_for(guard, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(open.begin(), open.end(),
                   [](const auto& connection) {
                       return connection->idle && !connection->closedIdle;
                   }))
            >= count;
    });
}

std::size_t KeepAliveServer::close_idle()
{
    const std::lock_guard guard(mutex);
    std::size_t closed = 0;
    for (const auto& connection : open) {
        if (!connection->idle || connection->closedIdle || !connection->socket.valid())
            continue;
        // Bytes the thread has not read yet are the start of a request too.
        char byte = 0;
        if (recv(connection->socket.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
            continue;
        // SHUT_RD too wakes the connection's thread, which then closes the socket.
        shutdown(connection->socket.get(), SHUT_RDWR);
        connection->closedIdle = true;
        ++closed;
    }
    return closed;
}

void KeepAliveServer::accept_loop()
{
    for (;;) {
        pollfd polled[2] = { { stopEvent.get(), POLLIN, 0 }, { listener.get(), POLLIN, 0 } };
        if (poll(polled, 2, -1) < 0 && errno != EINTR)
            return;
        if (polled[0].revents != 0)
            return;
        if ((polled[1].revents & POLLIN) == 0)
            continue;
        UniqueFd socket(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!socket.valid())
            continue;
        const int on = 1;
        setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const std::lock_guard guard(mutex);
        auto connection = std::make_unique<Connection>();
        connection->number = open.size();
        connection->socket = std::move(socket);
        Connection& served = *connection;
        open.push_back(std::move(connection));
        handlers.emplace_back([this, &served] { serve(served); });
    }
}

void KeepAliveServer::serve(Connection& connection)
{
    const int socket = connection.socket.get();
    std::string pending; // bytes after the last head: the start of the next request
    bool nextPipelined = false;
    for (std::size_t number = 0;; ++number) {
        std::string head;
        if (!read_head(connection, number > 0, pending, head)) {
            close(connection, false);
            return;
        }
        KeptRequest request;
        request.connection = connection.number;
        request.number = number;
        request.target = target_of(head);
        request.path = path_of(request.target);
        request.head = std::move(head);
        request.pipelined = nextPipelined;
        {
            const std::lock_guard guard(mutex);
            seen.push_back(request);
        }
        requestSeen.notify_all();

        const KeptReply reply = answer(request);
        if (!pause(reply.delay)) {
            close(connection, false);
            return;
        }
        // A client that closed or failed still gets the reply; the send shows it.
        gather(socket, pending, std::chrono::steady_clock::now() + reply.holdForNext);
        nextPipelined = pending.find(HEAD_END) != std::string::npos;
        if (!send_reply(socket, reply)) {
            close(connection, false);
            return;
        }
        switch (reply.ending) {
        case KeptReply::KEEP:
            continue;
        case KeptReply::CLOSE:
            shutdown(socket, SHUT_WR);
            drain(socket, std::chrono::steady_clock::now() + DRAIN_TIMEOUT, &pending);
            {
                const std::lock_guard guard(mutex);
                for (std::size_t at = pending.find(HEAD_END); at != std::string::npos;
                     at = pending.find(HEAD_END, at + 1))
                    ++unansweredHeads;
            }
            close(connection, false);
            return;
        case KeptReply::STALL:
            // Only the client's close or the destructor ends a stall.
            drain(socket, std::chrono::steady_clock::time_point::max());
            close(connection, false);
            return;
        case KeptReply::RESET:
            close(connection, true);
            return;
        }
    }
}

// False when the connection is to end: the client closed it or failed, the
// server stops, close_idle shut it, or it stayed silent too long.
bool KeepAliveServer::read_head(
    Connection& connection, bool kept, std::string& pending, std::string& head)
{
    const int socket = connection.socket.get();
    const auto deadline = std::chrono::steady_clock::now() + IDLE_TIMEOUT;
    char buffer[4096];
    for (;;) {
        if (const auto end = pending.find(HEAD_END); end != std::string::npos) {
            head = pending.substr(0, end + HEAD_END.size());
            pending.erase(0, head.size());
            return true;
        }
        if (pending.size() > MAX_HEAD_BYTES)
            return false;
        {
            const std::lock_guard guard(mutex);
            if (connection.closedIdle)
                return false;
            connection.idle = kept && pending.empty();
        }
        requestSeen.notify_all(); // wait_for_idle reads the flag
        if (wait_for(socket, POLLIN, deadline) != Wait::READY)
            return false;
        {
            const std::lock_guard guard(mutex);
            // What came after close_idle shut it is not a request it answers.
            if (connection.closedIdle)
                return false;
            connection.idle = false;
        }
        const ssize_t got = recv(socket, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got <= 0)
            return false;
        pending.append(buffer, static_cast<std::size_t>(got));
    }
}

bool KeepAliveServer::gather(
    int socket, std::string& pending, std::chrono::steady_clock::time_point deadline)
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            pending.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
        if (pending.find(HEAD_END) != std::string::npos || pending.size() > MAX_HEAD_BYTES
            || std::chrono::steady_clock::now() >= deadline)
            return true;
        if (wait_for(socket, POLLIN, deadline) == Wait::STOPPED)
            return true;
    }
}

// False when the server stops; a client that stops taking the reply, or
// closes, just ends the sending.
bool KeepAliveServer::send_reply(int socket, const KeptReply& reply)
{
    const auto deadline = std::chrono::steady_clock::now() + SEND_TIMEOUT;
    std::string_view rest = reply.bytes;
    while (!rest.empty()) {
        const std::size_t size
            = reply.pieceSize == 0 ? rest.size() : std::min(reply.pieceSize, rest.size());
        std::string_view piece = rest.substr(0, size);
        while (!piece.empty()) {
            const ssize_t sent = send(socket, piece.data(), piece.size(), MSG_NOSIGNAL);
            if (sent >= 0) {
                piece.remove_prefix(static_cast<std::size_t>(sent));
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
        rest.remove_prefix(size);
        if (reply.pieceSize != 0 && !rest.empty() && !pause(PIECE_PAUSE))
            return false;
    }
    return true;
}

// Reads and drops what the client sends until it closes: closing over unread
// bytes would send RST where FIN is meant.
void KeepAliveServer::drain(
    int socket, std::chrono::steady_clock::time_point deadline, std::string* pending)
{
    char buffer[4096];
    while (wait_for(socket, POLLIN, deadline) == Wait::READY) {
        const ssize_t got = recv(socket, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return;
        if (got > 0 && pending && pending->size() <= MAX_HEAD_BYTES)
            pending->append(buffer, static_cast<std::size_t>(got));
    }
}

std::size_t KeepAliveServer::unanswered() const
{
    const std::lock_guard guard(mutex);
    return unansweredHeads;
}

void KeepAliveServer::close(Connection& connection, bool reset)
{
    if (reset) {
        const linger abortive { 1, 0 };
        setsockopt(connection.socket.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    const std::lock_guard guard(mutex);
    connection.idle = false;
    connection.socket.reset();
}

KeepAliveServer::Wait KeepAliveServer::wait_for(
    int socket, short events, std::chrono::steady_clock::time_point deadline) const
{
    for (;;) {
        pollfd polled[2] = { { stopEvent.get(), POLLIN, 0 }, { socket, events, 0 } };
        const int ready = poll(polled, 2, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || polled[0].revents != 0)
            return Wait::STOPPED;
        if (ready == 0) {
            if (std::chrono::steady_clock::now() < deadline)
                continue; // the clamp to a minute ended the poll early
            return Wait::TIMED_OUT;
        }
        // Errors and hang-ups count as ready: the next recv or send reports them.
        return Wait::READY;
    }
}

bool KeepAliveServer::pause(std::chrono::milliseconds duration) const
{
    if (duration.count() <= 0)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        pollfd polled { stopEvent.get(), POLLIN, 0 };
        const int ready = poll(&polled, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0 && std::chrono::steady_clock::now() < deadline)
            continue;
        return ready == 0;
    }
}

} // namespace tamrix::test
