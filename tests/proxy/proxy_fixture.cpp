#include "proxy_fixture.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/xattr.h>

#include "http/metadata.h"
#include "proxy/connection.h"
#include "proxy/listener.h"
#include "support/loopback_port.h"

namespace tamrix::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto CLIENT_TIMEOUT = std::chrono::seconds(10);
constexpr auto IDLE_TIMEOUT = std::chrono::seconds(10);

} // namespace

std::uint16_t unused_port()
{
    const std::uint16_t port = free_loopback_port();
    if (port == 0)
        ADD_FAILURE() << "cannot bind a probe socket";
    return port;
}

UniqueFd connect_loopback(std::uint16_t port)
{
    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = loopback_address(port);
    if (!client.valid()
        || connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address)
            != 0) {
        ADD_FAILURE() << "cannot connect to 127.0.0.1:" << port << ": " << std::strerror(errno);
        return {};
    }
    return client;
}

bool has_ipv6_loopback()
{
    const UniqueFd probe(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 loopback {};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    return probe.valid()
        && bind(probe.get(), reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) == 0;
}

UniqueFd connect_to(std::string_view address, std::uint16_t port)
{
    const std::string text(address);
    sockaddr_in in {};
    sockaddr_in6 in6 {};
    const sockaddr* peer = nullptr;
    socklen_t size = 0;
    if (inet_pton(AF_INET, text.c_str(), &in.sin_addr) == 1) {
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        peer = reinterpret_cast<const sockaddr*>(&in);
        size = sizeof in;
    } else if (inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr) == 1) {
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        peer = reinterpret_cast<const sockaddr*>(&in6);
        size = sizeof in6;
    } else {
        ADD_FAILURE() << "no numeric address: " << text;
        return {};
    }
    UniqueFd client(::socket(peer->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!client.valid() || connect(client.get(), peer, size) != 0) {
        ADD_FAILURE() << "cannot connect to " << text << " port " << port << ": "
                      << std::strerror(errno);
        return {};
    }
    return client;
}

std::string read_until_closed(int socket)
{
    std::string reply;
    const auto deadline = Clock::now() + CLIENT_TIMEOUT;
    char buffer[16384];
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready { socket, POLLIN, 0 };
        const int found = poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (found < 0 && errno == EINTR)
            continue;
        if (found <= 0) {
            ADD_FAILURE() << "the peer did not close within 10 s; got " << reply.size() << " bytes";
            return reply;
        }
        const ssize_t got = recv(socket, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return reply; // closed, or reset
        reply.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string bytes_written(const std::function<void(int)>& write)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        ADD_FAILURE() << "socketpair: " << std::strerror(errno);
        return {};
    }
    UniqueFd writer(pair[0]);
    const UniqueFd reader(pair[1]);
    write(writer.get());
    writer.reset();
    return read_until_closed(reader.get());
}

namespace {

std::string exchange_on(const UniqueFd& client, std::string_view request, Sending how)
{
    if (!client.valid())
        return {};
    std::string_view rest = request;
    while (!rest.empty()) {
        const ssize_t sent = send(client.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            break; // the proxy may answer and close before taking everything
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    if (how == Sending::THEN_SHUT_WRITE)
        shutdown(client.get(), SHUT_WR);
    return read_until_closed(client.get());
}

} // namespace

std::string exchange(std::uint16_t port, std::string_view request, Sending how)
{
    return exchange_on(connect_loopback(port), request, how);
}

std::string exchange_at(
    std::string_view address, std::uint16_t port, std::string_view request, Sending how)
{
    return exchange_on(connect_to(address, port), request, how);
}

std::size_t open_fd_count()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

void mark_as_stored(const std::string& file, std::string_view url)
{
    EXPECT_EQ(setxattr(file.c_str(), XDG_ORIGIN_URL, url.data(), url.size(), 0), 0)
        << file << ": " << std::strerror(errno)
        << " (the proxy serves only files that carry a run's origin attribute)";
}

bool wait_until_open_at_most(std::size_t open)
{
    const auto deadline = Clock::now() + IDLE_TIMEOUT;
    while (proxy_connections_open() > open) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

ProxyFixture::ProxyFixture()
    : ownedSettings(std::make_unique<Settings>())
    , settings(*ownedSettings)
{
    std::filesystem::create_directory(data_path());
    settings.dataPath.set(data_path());
}

ProxyFixture::~ProxyFixture()
{
    stop();
}

void ProxyFixture::start()
{
    ProxySockets bound = open_proxy_sockets_on_free_port(settings);
    ASSERT_FALSE(bound.sockets.empty()) << "the proxy cannot listen";
    listening = std::move(bound.sockets);
    listenPort = bound.port;
    // What the settings say is where the proxy listens.
    settings.listenPort = listenPort;
    std::vector<int> sockets;
    for (const UniqueFd& socket : listening)
        sockets.push_back(socket.get());
    acceptor = std::thread([this, sockets] {
        accept_proxy_connections(sockets, settings, [this](const Settings& taken) {
            return taken.interceptHttps.load() ? interception : nullptr;
        });
    });
}

void ProxyFixture::stop()
{
    if (!acceptor.joinable())
        return;
    for (const UniqueFd& socket : listening)
        shutdown(socket.get(), SHUT_RDWR);
    acceptor.join();
    listening.clear();
    if (!wait_until_open_at_most()) {
        ADD_FAILURE() << proxy_connections_open() << " proxy connections still open after 10 s";
        // A connection thread still holds a pointer to the settings.
        [[maybe_unused]] Settings* leaked = ownedSettings.release();
    }
}

std::string ProxyFixture::ask(std::string_view request, Sending how) const
{
    return exchange(listenPort, request, how);
}

std::string ProxyFixture::ask_at(std::string_view address, std::string_view request) const
{
    return exchange_at(address, listenPort, request);
}

std::string ProxyFixture::store(std::string_view relative, std::string_view bytes) const
{
    const std::string file = put(relative, bytes);
    mark_as_stored(file, "http://" + std::string(relative));
    return file;
}

std::string ProxyFixture::put(std::string_view relative, std::string_view bytes) const
{
    const std::filesystem::path target = std::filesystem::path(data_path()) / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << "cannot write " << target;
    return target.string();
}

} // namespace tamrix::test
