#include "proxy/listener.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <memory>
#include <netinet/in.h>
#include <new>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>

#include "base/detached_thread.h"
#include "proxy/canned_replies.h"
#include "proxy/connection.h"
#include "proxy/head_readers.h"
#include "proxy/idle_threads.h"
#include "proxy/interception.h"

namespace tamrix {

namespace {

// Lacks that pass: another accept after a pause may succeed.
bool is_passing(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

bool is_out_of_descriptors(int error)
{
    return error == EMFILE || error == ENFILE;
}

struct DirClose {
    void operator()(DIR* folder) const { closedir(folder); }
};

// Open descriptors of the process; nothing when they cannot be counted
// (which, with none left to open the folder, is itself telling).
std::optional<rlim_t> open_descriptors()
{
    const std::unique_ptr<DIR, DirClose> folder(opendir("/proc/self/fd"));
    if (!folder)
        return std::nullopt;
    rlim_t count = 0;
    while (const dirent* entry = readdir(folder.get())) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    return count - 1; // the folder's own
}

// Whether the open descriptors have come within the reserve of the limit,
// asked after each accept. Only a count tells: cutting off the oldest
// connections frees low numbers while high ones stay taken, so a new
// descriptor's low number says nothing. Counts are spaced out as
// PROXY_DESCRIPTORS_PER_ACCEPT says.
class DescriptorRoom {
public:
    bool running_short()
    {
        if (uncounted > 0) {
            --uncounted;
            return false;
        }
        rlimit limit {};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return false;
        const rlim_t reserve = std::max<rlim_t>(
            PROXY_DESCRIPTOR_RESERVE_MIN, limit.rlim_cur / PROXY_DESCRIPTOR_RESERVE_SHARE);
        const std::optional<rlim_t> open = open_descriptors();
        if (!open || *open + reserve >= limit.rlim_cur)
            return true;
        uncounted = (limit.rlim_cur - reserve - *open) / PROXY_DESCRIPTORS_PER_ACCEPT;
        return false;
    }

    // The descriptors ran out after all (others than the connections took
    // them): count again at the next accept.
    void forget() { uncounted = 0; }

private:
    rlim_t uncounted = 0;
};

// Cuts off the connection that has waited longest (for its request head, or
// for a byte to relay) and gives its thread a moment to close it, so that
// accepting goes no faster than room is made. False when no connection reads
// its head or relays.
bool make_room()
{
    HeadReaders& readers = head_readers();
    const std::optional<std::uint64_t> cut = readers.cut_off_oldest();
    if (!cut)
        return false;
    readers.wait_until_closed(*cut, CUT_OFF_WAIT);
    return true;
}

// A client that went away before its accept, or a signal: accept again now.
bool is_retry(int error)
{
    return error == EINTR || error == ECONNABORTED || error == EPROTO;
}

// Sends to a client that has gone raise no SIGPIPE on the connection threads,
// which take this thread's signal mask.
void block_broken_pipe_signal()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// A connection thread: its first connection, then those handed to it while
// it waits idle, until none comes for a while.
void serve_connections(std::shared_ptr<ProxyConnection> connection)
{
    IdleThreads& idle = idle_connection_threads();
    while (connection) {
        proxy_connection(*connection);
        connection.reset(); // the record goes before the thread waits
        connection = idle.next(IDLE_THREAD_WAIT);
    }
}

void hand_over(UniqueFd client, const Settings& settings, const sockaddr_in& listening,
    Interception* interception)
{
    std::shared_ptr<ProxyConnection> record;
    try {
        record = std::make_shared<ProxyConnection>();
    } catch (const std::bad_alloc&) {
        return; // closed without a reply
    }
    record->socket = std::move(client);
    record->settings = &settings;
    record->listening = listening;
    record->interception = interception;
    head_readers().enter(record->head, record->socket.get());
    if (idle_connection_threads().offer(record))
        return;
    const bool started = start_detached_thread(PROXY_THREAD_STACK_SIZE,
        [record]() mutable { serve_connections(std::move(record)); });
    if (!started)
        send_failure_page(record->socket.get(), PROXY_INTERNAL);
}

} // namespace

UniqueFd open_proxy_socket(const Settings& settings)
{
    const auto configured = settings.listenAddress.get();
    const std::string address = configured ? *configured : DEFAULT_LISTEN_ADDRESS;
    sockaddr_in local {};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1)
        return {};
    const std::uint16_t port = settings.listenPort != 0 ? settings.listenPort.load()
                                                        : DEFAULT_LISTEN_PORT;
    local.sin_port = htons(port);

    UniqueFd listening(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!listening.valid())
        return {};
    const int reuse = 1;
    setsockopt(listening.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (bind(listening.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return {};
    if (listen(listening.get(), LISTEN_BACKLOG) != 0)
        return {};
    return listening;
}

void accept_proxy_connections(int listening, const Settings& settings)
{
    accept_proxy_connections(listening, settings, proxy_interception);
}

void accept_proxy_connections(
    int listening, const Settings& settings, const InterceptionSource& interception)
{
    block_broken_pipe_signal();
    // Forwarding compares its targets with this, so no request can come back.
    sockaddr_in local {};
    socklen_t localSize = sizeof local;
    if (getsockname(listening, reinterpret_cast<sockaddr*>(&local), &localSize) != 0
        || local.sin_family != AF_INET)
        local = {};
    DescriptorRoom room;
    for (;;) {
        UniqueFd client(accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.valid()) {
            const int error = errno;
            if (is_retry(error))
                continue;
            if (is_out_of_descriptors(error)) {
                room.forget();
                if (make_room())
                    continue;
            }
            if (is_passing(error)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            return;
        }
        // Room for this client's own descriptors (a file, a server, a name
        // lookup) and for the next accept.
        for (int cut = 0; cut < MAX_CUT_OFFS_PER_ACCEPT && room.running_short(); ++cut) {
            if (!make_room())
                break;
        }
        hand_over(std::move(client), settings, local, interception(settings));
    }
}

void proxy_listener(const Settings& settings)
{
    // An authority that cannot be used is reported as the proxy starts, not
    // at the first CONNECT; one that can is ready before the first client.
    proxy_interception(settings);
    const UniqueFd listening = open_proxy_socket(settings);
    if (listening.valid())
        accept_proxy_connections(listening.get(), settings);
}

bool start_proxy_listener(const Settings& settings)
{
    return start_detached_thread(
        PROXY_THREAD_STACK_SIZE, [&settings] { proxy_listener(settings); });
}

} // namespace tamrix
