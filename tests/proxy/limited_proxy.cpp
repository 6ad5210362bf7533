#include "limited_proxy.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

#include "proxy_fixture.h"
#include "support/loopback_port.h"
#include "support/temp_dir.h"

namespace tamrix::test {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> proxy_arguments(std::uint16_t port, int descriptors,
    const std::filesystem::path& dataFolder, const std::optional<std::string>& tunnelPorts)
{
    std::vector<std::string> arguments
        = { std::to_string(port), dataFolder.string(), std::to_string(descriptors) };
    if (tunnelPorts)
        arguments.push_back(*tunnelPorts);
    return arguments;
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

LimitedProxy::LimitedProxy(int descriptors, const std::filesystem::path& dataFolder,
    const std::filesystem::path& runFolder, std::optional<std::string> tunnelPorts)
    : listenPort(unused_port())
    , process(PROXY_UNDER_LIMIT, proxy_arguments(listenPort, descriptors, dataFolder, tunnelPorts),
          {}, runFolder)
{
    if (!process.running())
        return;
    const auto listeningBy = Clock::now() + std::chrono::seconds(10);
    while (read_file(runFolder / "stdout").empty() && Clock::now() < listeningBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ready = read_file(runFolder / "stdout") == "listening\n";
    EXPECT_TRUE(ready) << process.errors();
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
