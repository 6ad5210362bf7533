// The connect race of http/peer.h (RFC 8305, section 5): attempts on
// non-blocking sockets, started one after another, watched by one poll.
#include <cerrno>
#include <fcntl.h>
#include <poll.h>

#include "base/connection_slot.h"
#include "http/peer.h"

namespace tamrix {

namespace {

using Clock = std::chrono::steady_clock;

// How much a failed attempt says about the peer: a refusal, reset or time-out
// came from (or on the way to) the peer itself, while an unreachable network
// only says that this family has no route. A socket never made says nothing.
enum FailureRank { RANK_NO_SOCKET, RANK_UNREACHABLE, RANK_OTHER, RANK_PEER };

FailureRank connect_failure_rank(int error)
{
    switch (error) {
    case ECONNREFUSED:
    case ECONNRESET:
    case ETIMEDOUT:
        return RANK_PEER;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
        return RANK_UNREACHABLE;
    default:
        return RANK_OTHER;
    }
}

struct Attempt {
    UniqueFd socket;
    const PeerAddress* address = nullptr;
};

bool readable_now(int descriptor)
{
    pollfd probe { descriptor, POLLIN, 0 };
    return poll(&probe, 1, 0) > 0;
}

int pending_error(int socket)
{
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return errno;
    return error;
}

class Race {
public:
    Race(const std::vector<PeerAddress>& addresses, std::chrono::milliseconds attemptDelay,
        const std::function<void(int)>& setUp)
        : order(interleave_families(addresses))
        , delay(attemptDelay)
        , configure(setUp)
    { }

    // Runs until an attempt connects, all have failed, or wake turns
    // readable (then ECONNABORTED). wake is -1 when nothing can abort.
    ConnectOutcome run(int wake);

private:
    void start_due_attempts();
    void start(const PeerAddress& address);
    int poll_timeout() const;
    void check(std::vector<pollfd>& polled);
    void fail(int error, FailureRank rank);

    const std::vector<PeerAddress> order;
    const std::chrono::milliseconds delay;
    const std::function<void(int)>& configure;
    std::size_t next = 0;
    Clock::time_point lastStart;
    std::vector<Attempt> inFlight;
    std::optional<Attempt> winner;
    int error = 0;
    FailureRank errorRank = RANK_NO_SOCKET;
};

ConnectOutcome Race::run(int wake)
{
    ConnectOutcome outcome;
    std::vector<pollfd> polled;
    while (true) {
        start_due_attempts();
        if (winner || (inFlight.empty() && next == order.size()))
            break;
        polled.clear();
        for (const Attempt& attempt : inFlight)
            polled.push_back({ attempt.socket.get(), POLLOUT, 0 });
        if (wake >= 0)
            polled.push_back({ wake, POLLIN, 0 });
        if (poll(polled.data(), polled.size(), poll_timeout()) < 0) {
            if (errno == EINTR)
                continue;
            outcome.error = errno;
            return outcome;
        }
        if (wake >= 0 && polled.back().revents != 0) {
            outcome.error = ECONNABORTED;
            return outcome;
        }
        check(polled);
    }
    if (!winner) {
        outcome.error = order.empty() ? EDESTADDRREQ : error;
        return outcome;
    }
    const int flags = fcntl(winner->socket.get(), F_GETFL);
    fcntl(winner->socket.get(), F_SETFL, flags & ~O_NONBLOCK);
    outcome.socket = std::move(winner->socket);
    outcome.address = *winner->address;
    return outcome;
}

// An attempt that failed at once leaves none under way, so the next one
// starts without waiting.
void Race::start_due_attempts()
{
    while (
        !winner && next < order.size() && (inFlight.empty() || Clock::now() - lastStart >= delay))
        start(order[next++]);
}

void Race::start(const PeerAddress& address)
{
    Attempt attempt { UniqueFd(::socket(address.family(),
                          SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP)),
        &address };
    if (!attempt.socket.valid()) {
        fail(errno, RANK_NO_SOCKET);
        return;
    }
    if (configure)
        configure(attempt.socket.get());
    lastStart = Clock::now();
    if (::connect(attempt.socket.get(), reinterpret_cast<const sockaddr*>(&address.storage),
            address.length)
        == 0) {
        winner = std::move(attempt);
        return;
    }
    if (errno != EINPROGRESS) {
        fail(errno, connect_failure_rank(errno));
        return;
    }
    inFlight.push_back(std::move(attempt));
}

// Until the next attempt is due; for ever once every one has started.
int Race::poll_timeout() const
{
    if (next == order.size())
        return -1;
    const auto left = lastStart + delay - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    // Rounded up, so that the poll does not wake just before the start is due.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// polled starts with the attempts under way, in their order.
void Race::check(std::vector<pollfd>& polled)
{
    std::vector<Attempt> going;
    for (std::size_t i = 0; i < inFlight.size(); ++i) {
        Attempt& attempt = inFlight[i];
        const short events = polled[i].revents;
        if (winner || events == 0) {
            going.push_back(std::move(attempt));
            continue;
        }
        int failure = pending_error(attempt.socket.get());
        if (failure == 0 && (events & POLLOUT) && !(events & POLLHUP)) {
            winner = std::move(attempt);
            continue;
        }
        // A hang-up without an error still is no connection.
        if (failure == 0)
            failure = ECONNRESET;
        fail(failure, connect_failure_rank(failure));
    }
    inFlight = std::move(going);
}

// Attempts fail in the order they were tried, so the first of a rank stays.
void Race::fail(int failure, FailureRank rank)
{
    if (error == 0 || rank > errorRank) {
        error = failure;
        errorRank = rank;
    }
}

} // namespace

ConnectOutcome connect_race(const std::vector<PeerAddress>& addresses, ConnectionSlot* slot,
    std::chrono::milliseconds attemptDelay, const std::function<void(int)>& configure)
{
    Race race(addresses, attemptDelay, configure);
    if (!slot)
        return race.run(-1);
    // Stop and Skip shut down what the slot holds: here one end of a pair
    // whose other end the race polls, so that the shutdown wakes it.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        ConnectOutcome outcome;
        outcome.error = errno;
        return outcome;
    }
    const UniqueFd wake(pair[0]);
    slot->attach(UniqueFd(pair[1]));
    ConnectOutcome outcome = race.run(wake.get());
    // Kept open until the check below: its close would wake the other end too.
    const UniqueFd abortEnd = slot->detach();
    // An abort that came after the race ended still shut the pair down.
    if (outcome.socket.valid() && readable_now(wake.get())) {
        outcome.socket.reset();
        outcome.error = ECONNABORTED;
    }
    return outcome;
}

} // namespace tamrix
