// The proxy in a process of its own under a low descriptor limit
// (proxy_under_limit), and clients for it that never wait longer than a
// bound: for tests that use the descriptors up without touching their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <vector>

#include "base/unique_fd.h"
#include "support/child_process.h"

namespace tamrix::test {

// Raises this process's soft descriptor limit to at least want for the
// test's life, within the hard limit.
class DescriptorRoom {
public:
    explicit DescriptorRoom(rlim_t want);
    DescriptorRoom(const DescriptorRoom&) = delete;
    DescriptorRoom& operator=(const DescriptorRoom&) = delete;
    DescriptorRoom(DescriptorRoom&&) = delete;
    DescriptorRoom& operator=(DescriptorRoom&&) = delete;
    ~DescriptorRoom();

    bool enough = false;

private:
    rlimit saved {};
};

// The listening socket proxy_under_limit serves: bound here on 127.0.0.1 at
// a port the system picks, so that nobody can take the port between a probe
// and the child's bind, and inherited by the child under argument().
class SocketForChild {
public:
    // On failure the test fails and valid() is false.
    SocketForChild();

    bool valid() const { return socket.valid(); }

    std::uint16_t port() const { return boundPort; }

    // The descriptor's number, as the child is told it.
    std::string argument() const { return std::to_string(socket.get()); }

    // Once the child has started: the socket is the child's alone, so that
    // connects are refused when it ends and later children do not inherit it.
    void hand_over() { socket.reset(); }

private:
    UniqueFd socket; // without FD_CLOEXEC, so that a child inherits it
    std::uint16_t boundPort = 0;
};

// proxy_under_limit on a loopback port the system picked, serving
// dataFolder, its files (stdout, stderr) in runFolder; tunnelPorts, when
// given, replaces the tunnel port list. On failure the test fails and
// listening() is false.
class LimitedProxy {
public:
    LimitedProxy(int descriptors, const std::filesystem::path& dataFolder,
        const std::filesystem::path& runFolder, std::optional<std::string> tunnelPorts = {});

    bool listening() const { return ready; }

    std::uint16_t port() const { return listenPort; }

    // Still running (not crashed, not ended).
    bool running() { return process.wait(std::chrono::milliseconds(0)) == std::nullopt; }

    std::string errors() const { return process.errors(); }

    // True once no connection waits in the proxy's accept queue, as the
    // kernel tells of its listening socket in /proc/net/tcp: every client
    // connected by then has been accepted (and holds its descriptor, or was
    // cut off). False when that does not come within timeout.
    bool wait_until_accepted(std::chrono::milliseconds timeout) const;

private:
    SocketForChild listener; // made before the process, which inherits it
    std::uint16_t listenPort = 0;
    ChildProcess process;
    bool ready = false;
};

// A socket connecting to 127.0.0.1:port without waiting for it (non-blocking);
// invalid when connect fails at once.
UniqueFd connect_without_waiting(std::uint16_t port);

// Waits until every socket has connected (or failed), at most until deadline;
// the number connected.
std::size_t wait_connected(
    const std::vector<UniqueFd>& sockets, std::chrono::steady_clock::time_point deadline);

// Sends request to the proxy at port and reads the reply until the proxy
// closes; the connect, the first reply byte and the rest must each come
// within bound. The reply, or what came of it with a test failure.
std::string ask_within(
    std::uint16_t port, std::string_view request, std::chrono::milliseconds bound);

} // namespace tamrix::test
