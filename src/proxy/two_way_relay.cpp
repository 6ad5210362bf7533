#include "proxy/two_way_relay.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/socket.h>

namespace tamrix {

namespace {

using Clock = std::chrono::steady_clock;

// One direction: bytes received from `from` wait in data[start, end) until
// `to` takes them. Nothing more is received while any wait, so one buffer
// is all a direction ever needs.
struct Flow {
    int from = -1;
    int to = -1;
    std::span<char> data;
    std::size_t start = 0;
    std::size_t end = 0;
    bool sourceOpen = true;
    bool destinationShut = false;

    bool waiting() const { return start < end; }

    bool finished() const { return !sourceOpen && !waiting(); }
};

enum class Step { IDLE, MOVED, FAILED };

bool would_block(int error)
{
    // EWOULDBLOCK is EAGAIN on Linux.
    return error == EAGAIN || error == EINTR;
}

// Sends what waits, as far as the destination takes it now; once the source
// has ended and everything went out, passes the end on.
Step flush(Flow& flow)
{
    Step step = Step::IDLE;
    while (flow.waiting()) {
        const ssize_t sent = send(flow.to, flow.data.data() + flow.start, flow.end - flow.start,
            MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (would_block(errno))
                return step;
            return Step::FAILED;
        }
        flow.start += static_cast<std::size_t>(sent);
        step = Step::MOVED;
    }
    flow.start = flow.end = 0;
    if (!flow.sourceOpen && !flow.destinationShut) {
        shutdown(flow.to, SHUT_WR);
        flow.destinationShut = true;
    }
    return step;
}

// Receives into the empty buffer what the source has now.
Step fill(Flow& flow)
{
    if (!flow.sourceOpen || flow.waiting())
        return Step::IDLE;
    const ssize_t got = recv(flow.from, flow.data.data(), flow.data.size(), MSG_DONTWAIT);
    if (got < 0)
        return would_block(errno) ? Step::IDLE : Step::FAILED;
    if (got == 0)
        flow.sourceOpen = false;
    flow.end = static_cast<std::size_t>(got);
    return Step::MOVED;
}

// What to wait for on socket: input for the flow it feeds while that flow's
// buffer is empty, room for the flow it receives while bytes wait. A socket
// with nothing to wait for is polled for nothing: a closed peer would
// otherwise wake poll at once, over and over, but a reset or hang-up still
// does (see peer_gone).
pollfd wanted(int socket, const Flow& source, const Flow& destination)
{
    short events = 0;
    if (source.sourceOpen && !source.waiting())
        events |= POLLIN;
    if (destination.waiting())
        events |= POLLOUT;
    return pollfd { socket, events, 0 };
}

// A socket polled for nothing reports only an error or a hang-up: its peer
// has gone for good, and no send or receive would tell.
bool peer_gone(const pollfd& socket)
{
    return socket.events == 0 && socket.revents != 0;
}

} // namespace

void relay_both_ways(int client, int server, RelayBuffer toServer, RelayBuffer toClient,
    RelayLimits limits, const std::function<void()>& moved)
{
    Flow up { client, server, toServer.space, 0,
        std::min(toServer.waiting, toServer.space.size()) };
    Flow down { server, client, toClient.space, 0,
        std::min(toClient.waiting, toClient.space.size()) };
    auto lastMove = Clock::now();
    // Towards the client, or its end: what the grace after its end counts from.
    auto lastDown = lastMove;
    for (;;) {
        const bool clientWasOpen = up.sourceOpen;
        bool any = false;
        for (Flow* flow : { &up, &down }) {
            const Step received = fill(*flow);
            const Step sent = received == Step::FAILED ? Step::FAILED : flush(*flow);
            if (received == Step::FAILED || sent == Step::FAILED)
                return;
            if (received == Step::MOVED || sent == Step::MOVED) {
                lastMove = Clock::now();
                if (flow == &down)
                    lastDown = lastMove;
                any = true;
            }
        }
        if (clientWasOpen && !up.sourceOpen)
            lastDown = Clock::now();
        if (any && moved)
            moved();
        if (up.finished() && down.finished())
            return;
        pollfd sockets[2] = { wanted(client, up, down), wanted(server, down, up) };
        auto until = lastMove + limits.idle;
        if (!up.sourceOpen)
            until = std::min(until, lastDown + limits.afterClientEnd);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0)
            return;
        const int ready
            = poll(sockets, 2, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        if (ready < 0 && errno != EINTR)
            return;
        if (ready == 0)
            return; // a limit passed
        if (ready > 0 && (peer_gone(sockets[0]) || peer_gone(sockets[1])))
            return;
    }
}

} // namespace tamrix
