// Stands in for a slow network on loopback, where the kernel has no delay of
// its own to add: relays every TCP connection made to 127.0.0.1:LISTEN-PORT
// to 127.0.0.1:TARGET-PORT, byte for byte, with a round-trip time added.
// Usage: delay_relay LISTEN-PORT TARGET-PORT RTT-MS
//
// A new connection relays nothing for one RTT (the handshake a real client
// waits for), then every block read from either side reaches the other side
// RTT/2 later, in order. A request and its answer thus cost one RTT, and a
// fresh connection one more. An end of stream travels the same way (as a
// half-close), so keep-alive and half-closed connections pass through as
// they are. Bandwidth is not limited beyond the relay's buffer per direction.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <list>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "base/unique_fd.h"

namespace {

using tamrix::UniqueFd;
using Clock = std::chrono::steady_clock;

// One read's worth; each read becomes one delayed block.
constexpr std::size_t READ_BLOCK = std::size_t { 64 } * 1024;
// Bytes a direction holds before the relay stops reading its source, as a
// full receive window would: this caps throughput at about this much per
// RTT/2 and memory at twice this per connection.
constexpr std::size_t MAX_QUEUED_BYTES = std::size_t { 4 } * 1024 * 1024;
constexpr int LISTEN_BACKLOG = 128;

// Bytes read at one moment, due at the other side later. No bytes: the end
// of the stream.
struct Block {
    Clock::time_point due;
    std::string bytes;
};

struct Direction {
    std::deque<Block> queue;
    std::size_t sentOfFront = 0;
    std::size_t queuedBytes = 0;
    bool endRead = false; // the source ended or failed: nothing more to read
    bool finished = false; // the end was passed on, or the destination is gone

    bool wants_read() const { return !endRead && queuedBytes < MAX_QUEUED_BYTES; }
};

struct Link {
    UniqueFd client;
    UniqueFd server;
    Clock::time_point relayFrom; // one RTT after the client connected
    Direction up; // client to server
    Direction down; // server to client

    bool done() const { return up.finished && down.finished; }
};

std::optional<int> parse_number(std::string_view text, int low, int high)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

sockaddr_in loopback_address(int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Small blocks must go out when they are due, not when an earlier one is
// acknowledged: the delay is ours to add, not Nagle's.
void set_no_delay(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

UniqueFd listen_on(int port)
{
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return fd;
    const int on = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopback_address(port);
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || listen(fd.get(), LISTEN_BACKLOG) != 0)
        fd.reset();
    return fd;
}

// The onward connection is made at once: on loopback it takes no time, and
// the handshake's delay is added to the data instead.
UniqueFd connect_to(int port)
{
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return fd;
    const sockaddr_in address = loopback_address(port);
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fd.reset();
        return fd;
    }
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    set_no_delay(fd.get());
    return fd;
}

class Relay {
public:
    Relay(UniqueFd listening, int targetPort, Clock::duration rtt)
        : listener(std::move(listening))
        , target(targetPort)
        , roundTrip(rtt)
        , buffer(READ_BLOCK)
    { }

    void run()
    {
        std::vector<pollfd> polled;
        for (;;) {
            deliver_due(Clock::now());
            const Clock::time_point now = Clock::now();
            polled.clear();
            polled.push_back({ listener.get(), POLLIN, 0 });
            std::optional<Clock::time_point> wake;
            for (Link& link : links) {
                polled.push_back(poll_entry(link.client.get(), link.up, link.down, now, wake));
                polled.push_back(poll_entry(link.server.get(), link.down, link.up, now, wake));
            }
            timespec timeout {};
            timespec* waitFor = nullptr;
            if (wake) {
                const auto left = std::max(Clock::duration::zero(), *wake - now);
                const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
                timeout.tv_sec = seconds.count();
                timeout.tv_nsec
                    = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count();
                waitFor = &timeout;
            }
            if (ppoll(polled.data(), polled.size(), waitFor, nullptr) < 0 && errno != EINTR) {
                std::perror("delay_relay: poll");
                return;
            }
            read_ready(polled);
            if (polled.front().revents & POLLIN)
                accept_clients();
        }
    }

private:
    // What to wait for on one socket: data to read into `from`, or room to
    // write a block of `to` that is due but did not fit. Also keeps the
    // earliest moment a queued block falls due.
    static pollfd poll_entry(int fd, const Direction& from, const Direction& to,
        Clock::time_point now, std::optional<Clock::time_point>& wake)
    {
        short events = 0;
        if (from.wants_read())
            events |= POLLIN;
        if (!to.finished && !to.queue.empty()) {
            const Clock::time_point due = to.queue.front().due;
            if (due <= now)
                events |= POLLOUT;
            else if (!wake || due < *wake)
                wake = due;
        }
        // A socket with nothing asked of it stays out, or its hang-up would
        // wake the loop again and again.
        return { events != 0 ? fd : -1, events, 0 };
    }

    void deliver_due(Clock::time_point now)
    {
        for (Link& link : links) {
            deliver(link.up, link.server.get(), now);
            deliver(link.down, link.client.get(), now);
        }
        links.remove_if([](const Link& link) { return link.done(); });
    }

    static void deliver(Direction& direction, int fd, Clock::time_point now)
    {
        while (
            !direction.finished && !direction.queue.empty() && direction.queue.front().due <= now) {
            const Block& block = direction.queue.front();
            if (block.bytes.empty()) {
                shutdown(fd, SHUT_WR);
                finish(direction);
                return;
            }
            const std::size_t left = block.bytes.size() - direction.sentOfFront;
            const ssize_t sent
                = send(fd, block.bytes.data() + direction.sentOfFront, left, MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN)
                    finish(direction); // the destination is gone
                return;
            }
            direction.sentOfFront += static_cast<std::size_t>(sent);
            if (direction.sentOfFront == block.bytes.size()) {
                direction.queuedBytes -= block.bytes.size();
                direction.sentOfFront = 0;
                direction.queue.pop_front();
            }
        }
    }

    static void finish(Direction& direction)
    {
        direction.finished = true;
        direction.queue.clear();
        direction.queuedBytes = 0;
        direction.sentOfFront = 0;
    }

    void read_ready(const std::vector<pollfd>& polled)
    {
        std::size_t index = 1;
        for (Link& link : links) {
            if (polled[index++].revents & (POLLIN | POLLHUP | POLLERR))
                read_into(link.client.get(), link.up, link.relayFrom);
            if (polled[index++].revents & (POLLIN | POLLHUP | POLLERR))
                read_into(link.server.get(), link.down, link.relayFrom);
        }
    }

    // One read; its bytes, or the end, fall due RTT/2 from now, and not
    // before the handshake's RTT is over.
    void read_into(int fd, Direction& direction, Clock::time_point relayFrom)
    {
        if (!direction.wants_read())
            return;
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (got <= 0)
            direction.endRead = true; // a reset ends the stream like a close
        if (direction.finished)
            return; // nowhere to pass it to
        const Clock::time_point due = std::max(Clock::now(), relayFrom) + roundTrip / 2;
        const std::size_t size = got > 0 ? static_cast<std::size_t>(got) : 0;
        direction.queue.push_back({ due, std::string(buffer.data(), size) });
        direction.queuedBytes += size;
    }

    void accept_clients()
    {
        for (;;) {
            UniqueFd client(
                accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!client.valid()) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno != EAGAIN)
                    std::perror("delay_relay: accept");
                return;
            }
            UniqueFd server = connect_to(target);
            if (!server.valid()) {
                std::perror("delay_relay: connect");
                continue; // the client sees its connection closed
            }
            set_no_delay(client.get());
            Link& link = links.emplace_back();
            link.client = std::move(client);
            link.server = std::move(server);
            link.relayFrom = Clock::now() + roundTrip;
        }
    }

    UniqueFd listener;
    int target;
    Clock::duration roundTrip;
    std::vector<char> buffer;
    std::list<Link> links;
};

} // namespace

int main(int argc, char** argv)
{
    const std::optional<int> listenPort
        = argc == 4 ? parse_number(argv[1], 1, 65535) : std::nullopt;
    const std::optional<int> targetPort
        = argc == 4 ? parse_number(argv[2], 1, 65535) : std::nullopt;
    const std::optional<int> rttMs = argc == 4 ? parse_number(argv[3], 0, 60000) : std::nullopt;
    if (!listenPort || !targetPort || !rttMs) {
        std::fprintf(stderr, "usage: %s LISTEN-PORT TARGET-PORT RTT-MS\n", argv[0]);
        return 2;
    }
    UniqueFd listener = listen_on(*listenPort);
    if (!listener.valid()) {
        std::perror("delay_relay: listen");
        return 1;
    }
    Relay relay(std::move(listener), *targetPort, std::chrono::milliseconds(*rttMs));
    relay.run();
    return 1;
}
