#include "support/loopback_port.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "base/unique_fd.h"

namespace tamrix::test {

sockaddr_in loopback_address(std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

std::uint16_t free_loopback_port()
{
    UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback_address(0);
    socklen_t length = sizeof address;
    if (!probe.valid()
        || bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

} // namespace tamrix::test
