#include "http/peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

namespace tamrix {

namespace {

struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

} // namespace

std::optional<in_addr> resolve_host(const std::string& name)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0 && found) {
        std::unique_ptr<addrinfo, AddrInfoFree> list(found);
        for (const addrinfo* entry = list.get(); entry; entry = entry->ai_next) {
            if (entry->ai_family != AF_INET || !entry->ai_addr)
                continue;
            sockaddr_in address {};
            std::memcpy(&address, entry->ai_addr, sizeof address);
            if (address.sin_addr.s_addr != INADDR_NONE)
                return address.sin_addr;
        }
    }
    in_addr dotted {};
    if (inet_pton(AF_INET, name.c_str(), &dotted) == 1 && dotted.s_addr != INADDR_NONE)
        return dotted;
    return std::nullopt;
}

int connect_peer(int socket, const sockaddr_in& peer)
{
    if (connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
        return 0;
    if (errno != EINTR)
        return -1;
    pollfd wait { socket, POLLOUT, 0 };
    while (poll(&wait, 1, -1) < 0) {
        if (errno != EINTR)
            return -1;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return -1;
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

} // namespace tamrix
