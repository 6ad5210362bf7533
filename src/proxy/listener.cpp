#include "proxy/listener.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <netinet/in.h>
#include <new>
#include <optional>
#include <poll.h>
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
#include "proxy/listen_addresses.h"
#include "proxy/own_address.h"

namespace tamrix {

namespace {

// Picks of a free port open_proxy_sockets_on_free_port makes before it gives up.
constexpr int FREE_PORT_ATTEMPTS = 8;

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

void hand_over(UniqueFd client, const Settings& settings,
    const std::shared_ptr<const ListeningAddresses>& listening, Interception* interception)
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
    const bool started = start_detached_thread(
        PROXY_THREAD_STACK_SIZE, [record]() mutable { serve_connections(std::move(record)); });
    if (!started)
        send_failure_page(record->socket.get(), PROXY_INTERNAL);
}

// One listening socket on address; invalid when it cannot be made, bound or
// listened on.
UniqueFd open_listening_socket(const sockaddr_storage& address)
{
    const int family = address.ss_family;
    UniqueFd listening(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
    if (!listening.valid())
        return {};
    const int reuse = 1;
    setsockopt(listening.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    socklen_t size = sizeof(sockaddr_in);
    if (family == AF_INET6) {
        size = sizeof(sockaddr_in6);
        sockaddr_in6 in6 {};
        std::memcpy(&in6, &address, sizeof in6);
        // :: keeps the system's choice, dual-stack where allowed; a v4-mapped
        // address can only be bound with IPv4 let in.
        if (!IN6_IS_ADDR_UNSPECIFIED(&in6.sin6_addr) && !IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            const int only = 1;
            if (setsockopt(listening.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) != 0)
                return {};
        }
    }
    if (bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), size) != 0)
        return {};
    if (listen(listening.get(), LISTEN_BACKLOG) != 0)
        return {};
    return listening;
}

// The addresses of the settings' listenAddress, each with port.
ListenAddressList listen_addresses(const Settings& settings, std::uint16_t port)
{
    const auto configured = settings.listenAddress.get();
    return parse_listen_addresses(configured ? *configured : DEFAULT_LISTEN_ADDRESS, port);
}

// A listening socket for each address, in their order; empty when one of
// them cannot be opened.
std::vector<UniqueFd> open_all(std::span<const sockaddr_storage> addresses)
{
    std::vector<UniqueFd> sockets;
    for (const sockaddr_storage& address : addresses) {
        UniqueFd listening = open_listening_socket(address);
        if (!listening.valid())
            return {};
        sockets.push_back(std::move(listening));
    }
    return sockets;
}

void set_port(sockaddr_storage& address, std::uint16_t port)
{
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 in6 {};
        std::memcpy(&in6, &address, sizeof in6);
        in6.sin6_port = htons(port);
        std::memcpy(&address, &in6, sizeof in6);
        return;
    }
    sockaddr_in in {};
    std::memcpy(&in, &address, sizeof in);
    in.sin_port = htons(port);
    std::memcpy(&address, &in, sizeof in);
}

// The port socket is bound to; 0 when it cannot be read.
std::uint16_t local_port(int socket)
{
    sockaddr_storage local {};
    socklen_t size = sizeof local;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return 0;
    if (local.ss_family == AF_INET6) {
        sockaddr_in6 in6 {};
        std::memcpy(&in6, &local, sizeof in6);
        return ntohs(in6.sin6_port);
    }
    if (local.ss_family != AF_INET)
        return 0;
    sockaddr_in in {};
    std::memcpy(&in, &local, sizeof in);
    return ntohs(in.sin_port);
}

// The addresses the sockets are bound to, with their ports; one whose
// address cannot be read is left out (nothing is known of it).
std::shared_ptr<const ListeningAddresses> bound_addresses(std::span<const int> listening)
{
    auto addresses = std::make_shared<ListeningAddresses>();
    for (const int socket : listening) {
        sockaddr_storage local {};
        socklen_t localSize = sizeof local;
        if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize) == 0
            && (local.ss_family == AF_INET || local.ss_family == AF_INET6))
            addresses->push_back(local);
    }
    return addresses;
}

// Accepts on the listening sockets and hands each client over.
class Acceptor {
public:
    Acceptor(std::span<const int> listening, const Settings& taken,
        const InterceptionSource& interceptionFor)
        : settings(taken)
        , interception(interceptionFor)
        // Forwarding compares its targets with these, so no request can come back.
        , local(bound_addresses(listening))
    { }

    // One accept on listening. False when it failed for good.
    bool accept_one(int listening)
    {
        UniqueFd client(accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.valid()) {
            const int error = errno;
            // Nothing there after all, or a client that went away before its
            // accept, or a signal: wait for the next.
            if (is_retry(error) || error == EAGAIN || error == EWOULDBLOCK)
                return true;
            if (is_out_of_descriptors(error)) {
                room.forget();
                if (make_room())
                    return true;
            }
            if (is_passing(error)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return true;
            }
            return false;
        }
        // Room for this client's own descriptors (a file, a server, a name
        // lookup) and for the next accept.
        for (int cut = 0; cut < MAX_CUT_OFFS_PER_ACCEPT && room.running_short(); ++cut) {
            if (!make_room())
                break;
        }
        hand_over(std::move(client), settings, local, interception(settings));
        return true;
    }

private:
    const Settings& settings;
    const InterceptionSource& interception;
    const std::shared_ptr<const ListeningAddresses> local;
    DescriptorRoom room;
};

} // namespace

std::vector<UniqueFd> open_proxy_sockets(const Settings& settings)
{
    const std::uint16_t port
        = settings.listenPort != 0 ? settings.listenPort.load() : DEFAULT_LISTEN_PORT;
    return open_all(listen_addresses(settings, port).addresses);
}

ProxySockets open_proxy_sockets_on_free_port(const Settings& settings)
{
    std::vector<sockaddr_storage> addresses = listen_addresses(settings, 0).addresses;
    if (addresses.empty())
        return {};
    for (int attempt = 0; attempt < FREE_PORT_ATTEMPTS; ++attempt) {
        UniqueFd first = open_listening_socket(addresses.front());
        const std::uint16_t port = first.valid() ? local_port(first.get()) : 0;
        if (port == 0)
            return {};
        for (std::size_t i = 1; i < addresses.size(); ++i)
            set_port(addresses[i], port);
        ProxySockets bound;
        bound.sockets = open_all(std::span(addresses).subspan(1));
        if (bound.sockets.size() + 1 != addresses.size())
            continue;
        bound.sockets.insert(bound.sockets.begin(), std::move(first));
        bound.port = port;
        return bound;
    }
    return {};
}

UniqueFd open_proxy_socket(const Settings& settings)
{
    std::vector<UniqueFd> sockets = open_proxy_sockets(settings);
    if (sockets.size() != 1)
        return {};
    return std::move(sockets.front());
}

void accept_proxy_connections(int listening, const Settings& settings)
{
    accept_proxy_connections(std::span<const int>(&listening, 1), settings);
}

void accept_proxy_connections(
    int listening, const Settings& settings, const InterceptionSource& interception)
{
    accept_proxy_connections(std::span<const int>(&listening, 1), settings, interception);
}

void accept_proxy_connections(std::span<const int> listening, const Settings& settings)
{
    accept_proxy_connections(listening, settings, proxy_interception);
}

void accept_proxy_connections(std::span<const int> listening, const Settings& settings,
    const InterceptionSource& interception)
{
    block_broken_pipe_signal();
    Acceptor acceptor(listening, settings, interception);
    std::vector<pollfd> waiting;
    for (const int socket : listening)
        waiting.push_back(pollfd { socket, POLLIN, 0 });
    while (!waiting.empty()) {
        if (poll(waiting.data(), waiting.size(), -1) < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            if (!is_passing(error))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // A hang-up or an error shows in accept, which then fails for good.
        std::erase_if(waiting, [&acceptor](pollfd& entry) {
            const bool ready = entry.revents != 0;
            entry.revents = 0;
            return ready && !acceptor.accept_one(entry.fd);
        });
    }
}

void proxy_listener(const Settings& settings)
{
    // An authority that cannot be used is reported as the proxy starts, not
    // at the first CONNECT; one that can is ready before the first client.
    proxy_interception(settings);
    const std::vector<UniqueFd> sockets = open_proxy_sockets(settings);
    std::vector<int> listening(sockets.size());
    std::transform(sockets.begin(), sockets.end(), listening.begin(),
        [](const UniqueFd& socket) { return socket.get(); });
    if (!listening.empty())
        accept_proxy_connections(listening, settings);
}

bool start_proxy_listener(const Settings& settings)
{
    return start_detached_thread(
        PROXY_THREAD_STACK_SIZE, [&settings] { proxy_listener(settings); });
}

} // namespace tamrix
