#include "support/full_listener.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>

#include "support/loopback_port.h"

namespace tamrix::test {

FullListener::FullListener()
    : listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    , filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_in address = loopback_address(0);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(listener.get(), 0), 0);
    EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    number = ntohs(address.sin_port);
    // One connection, never accepted, fills a queue of backlog 0.
    EXPECT_EQ(::connect(filler.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
}

bool FullListener::someone_connecting() const
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char remote[16];
    std::snprintf(remote, sizeof remote, ":%04X", number);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, peer, state;
        fields >> slot >> local >> peer >> state;
        if (peer.size() >= 5 && peer.substr(peer.size() - 5) == remote && state == "02")
            return true;
    }
    return false;
}

void FullListener::release()
{
    if (!released) {
        released = true;
        const int flags = ::fcntl(listener.get(), F_GETFL);
        ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK);
    }
    while (true) {
        UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!accepted.valid())
            return;
        // A zero linger time makes the close a reset: the peer's read ends.
        const linger reset { 1, 0 };
        ::setsockopt(accepted.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
}

} // namespace tamrix::test
