#include "limited_proxy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>

#include "proxy/listener.h"
#include "proxy_fixture.h"
#include "settings/settings.h"
#include "support/loopback_port.h"
#include "support/temp_dir.h"

namespace tamrix::test {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> proxy_arguments(const SocketForChild& listener, int descriptors,
    const std::filesystem::path& dataFolder, const std::optional<std::string>& tunnelPorts)
{
    std::vector<std::string> arguments
        = { listener.argument(), dataFolder.string(), std::to_string(descriptors) };
    if (tunnelPorts)
        arguments.push_back(*tunnelPorts);
    return arguments;
}

// The length of the accept queue of the socket listening on 127.0.0.1:port,
// from its line in /proc/net/tcp, where a listening socket's receive queue
// is the connections not yet accepted; nothing when there is none.
std::optional<unsigned long> accept_queue(std::uint16_t port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        std::string remote;
        std::string state;
        std::string queues;
        if (!(fields >> slot >> local >> remote >> state >> queues))
            continue;
        const std::size_t colon = local.find(':');
        const std::size_t split = queues.find(':');
        // 0100007F is 127.0.0.1 in the table's byte order; 0A is LISTEN.
        if (state != "0A" || colon == std::string::npos || split == std::string::npos
            || local.substr(0, colon) != "0100007F"
            || std::stoul(local.substr(colon + 1), nullptr, 16) != port)
            continue;
        return std::stoul(queues.substr(split + 1), nullptr, 16);
    }
    return std::nullopt;
}

} // namespace

DescriptorRoom::DescriptorRoom(rlim_t want)
{
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit raised = saved;
    if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur < want)
        raised.rlim_cur = std::min(want, raised.rlim_max);
    enough = raised.rlim_cur == RLIM_INFINITY || raised.rlim_cur >= want;
    setrlimit(RLIMIT_NOFILE, &raised);
}

DescriptorRoom::~DescriptorRoom()
{
    setrlimit(RLIMIT_NOFILE, &saved);
}

SocketForChild::SocketForChild()
{
    Settings settings;
    settings.listenAddress.set("127.0.0.1");
    ProxySockets bound = open_proxy_sockets_on_free_port(settings);
    if (bound.sockets.size() != 1) {
        ADD_FAILURE() << "cannot listen on 127.0.0.1";
        return;
    }
    // A copy without FD_CLOEXEC; the original closes here. Nothing else in
    // the test process starts a child meanwhile.
    socket = UniqueFd(fcntl(bound.sockets.front().get(), F_DUPFD, 3));
    if (!socket.valid()) {
        ADD_FAILURE() << "cannot duplicate the listening socket: " << std::strerror(errno);
        return;
    }
    boundPort = bound.port;
}

LimitedProxy::LimitedProxy(int descriptors, const std::filesystem::path& dataFolder,
    const std::filesystem::path& runFolder, std::optional<std::string> tunnelPorts)
    : listenPort(listener.port())
    , process(PROXY_UNDER_LIMIT, proxy_arguments(listener, descriptors, dataFolder, tunnelPorts),
          {}, runFolder)
{
    listener.hand_over();
    if (!process.running())
        return;
    const auto listeningBy = Clock::now() + std::chrono::seconds(10);
    while (read_file(runFolder / "stdout").empty() && Clock::now() < listeningBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ready = read_file(runFolder / "stdout") == "listening\n";
    EXPECT_TRUE(ready) << process.errors();
}

bool LimitedProxy::wait_until_accepted(std::chrono::milliseconds timeout) const
{
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const std::optional<unsigned long> waiting = accept_queue(listenPort);
        if (waiting == 0UL)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

UniqueFd connect_without_waiting(std::uint16_t port)
{
    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const sockaddr_in address = loopback_address(port);
    if (client.valid()
        && connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        && errno != EINPROGRESS)
        client.reset();
    return client;
}

std::size_t wait_connected(const std::vector<UniqueFd>& sockets, Clock::time_point deadline)
{
    std::vector<pollfd> pending;
    for (const UniqueFd& socket : sockets)
        pending.push_back({ socket.get(), POLLOUT, 0 });
    std::size_t connected = 0;
    while (!pending.empty() && Clock::now() < deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (poll(pending.data(), pending.size(), static_cast<int>(left.count())) <= 0)
            break;
        std::vector<pollfd> still;
        for (const pollfd& entry : pending) {
            if (entry.revents == 0) {
                still.push_back(entry);
                continue;
            }
            int error = 0;
            socklen_t size = sizeof error;
            getsockopt(entry.fd, SOL_SOCKET, SO_ERROR, &error, &size);
            if (error == 0)
                ++connected;
        }
        pending = std::move(still);
    }
    return connected;
}

std::string ask_within(
    std::uint16_t port, std::string_view request, std::chrono::milliseconds bound)
{
    std::vector<UniqueFd> one;
    one.push_back(connect_without_waiting(port));
    if (!one.back().valid() || wait_connected(one, Clock::now() + bound) != 1) {
        ADD_FAILURE() << "not connected within " << bound.count() << " ms";
        return {};
    }
    const int client = one.back().get();
    fcntl(client, F_SETFL, fcntl(client, F_GETFL) & ~O_NONBLOCK);
    send(client, request.data(), request.size(), MSG_NOSIGNAL);
    pollfd ready { client, POLLIN, 0 };
    if (poll(&ready, 1, static_cast<int>(bound.count())) != 1) {
        ADD_FAILURE() << "no answer within " << bound.count() << " ms";
        return {};
    }
    return read_until_closed(client);
}

} // namespace tamrix::test
