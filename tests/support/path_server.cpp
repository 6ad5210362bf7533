#include "support/path_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tamrix::test {

namespace {

constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(10);

// Waits for events on socket or the stop event; false on stop or timeout.
bool wait_on(int socket, int stopEvent, short events, std::chrono::milliseconds timeout)
{
    pollfd polled[2] = { { socket, events, 0 }, { stopEvent, POLLIN, 0 } };
    const int ready = poll(polled, 2, static_cast<int>(timeout.count()));
    return ready > 0 && polled[1].revents == 0 && polled[0].revents != 0;
}

} // namespace

PathServer::PathServer(Answer replies)
    : answer(std::move(replies))
    , listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    , stopEvent(eventfd(0, EFD_CLOEXEC))
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (!listener.valid() || !stopEvent.valid()
        || bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listener.get(), 64) != 0
        || getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ADD_FAILURE() << "PathServer cannot listen";
        return;
    }
    boundPort = ntohs(address.sin_port);
    acceptor = std::thread([this] { accept_loop(); });
}

PathServer::~PathServer()
{
    {
        const std::lock_guard guard(mutex);
        stopping = true;
    }
    changed.notify_all();
    const std::uint64_t one = 1;
    if (stopEvent.valid()) [[maybe_unused]]
        const auto written = write(stopEvent.get(), &one, sizeof one);
    if (acceptor.joinable())
        acceptor.join();
    for (std::thread& handler : handlers)
        handler.join();
}

std::string PathServer::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(boundPort) + std::string(path);
}

std::vector<SeenRequest> PathServer::requests() const
{
    const std::lock_guard guard(mutex);
    return seen;
}

std::size_t PathServer::most_at_once() const
{
    const std::lock_guard guard(mutex);
    return mostOpen;
}

bool PathServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(mutex);
    return changed.wait_for(guard, timeout, [&] { return seen.size() >= count; });
}

bool PathServer::pause(std::chrono::milliseconds duration) const
{
    std::unique_lock guard(mutex);
    return !changed.wait_for(guard, duration, [this] { return stopping; });
}

void PathServer::accept_loop()
{
    for (;;) {
        if (!wait_on(listener.get(), stopEvent.get(), POLLIN, std::chrono::hours(1)))
            return;
        UniqueFd socket(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!socket.valid())
            continue;
        const std::lock_guard guard(mutex);
        if (stopping)
            return;
        handlers.emplace_back([this, fd = socket.release()] { serve(UniqueFd(fd)); });
    }
}

void PathServer::serve(UniqueFd socket)
{
    const int fd = socket.get();
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos) {
        if (!wait_on(fd, stopEvent.get(), POLLIN,
                std::chrono::duration_cast<std::chrono::milliseconds>(REQUEST_TIMEOUT)))
            break;
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    // "GET <path> HTTP/1.0": the path is the second word.
    const std::size_t from = head.find(' ');
    const std::size_t to = from == std::string::npos ? from : head.find(' ', from + 1);
    const std::string path
        = to == std::string::npos ? std::string() : head.substr(from + 1, to - from - 1);
    std::size_t nth = 0;
    {
        const std::lock_guard guard(mutex);
        nth = perPath[path]++;
        seen.push_back({ path, head });
        // Counted from the request to the start of the reply: the client's
        // connection is surely open all that time, so this never counts too many.
        ++open;
        mostOpen = std::max(mostOpen, open);
    }
    changed.notify_all();
    const PathReply reply = answer(path, head, nth);
    const bool answering = pause(reply.delay);
    {
        const std::lock_guard guard(mutex);
        --open;
    }
    if (answering) {
        std::size_t sent = 0;
        while (sent < reply.bytes.size()) {
            const ssize_t put
                = send(fd, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
            if (put <= 0)
                break;
            sent += static_cast<std::size_t>(put);
        }
        if (reply.stall) {
            // Silent until the client gives up or the server ends.
            while (wait_on(fd, stopEvent.get(), POLLIN, std::chrono::hours(1))
                && recv(fd, buffer, sizeof buffer, 0) > 0) { }
        }
    }
    if (!reply.stall) {
        // The client reads to the end; close only once it has.
        shutdown(fd, SHUT_WR);
        while (wait_on(fd, stopEvent.get(), POLLIN, std::chrono::seconds(2))
            && recv(fd, buffer, sizeof buffer, 0) > 0) { }
    }
    socket.reset();
}

} // namespace tamrix::test
