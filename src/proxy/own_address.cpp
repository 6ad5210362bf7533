#include "proxy/own_address.h"

#include <algorithm>
#include <ifaddrs.h>
#include <memory>

namespace tamrix {

namespace {

constexpr in_addr_t LOOPBACK_NET = 0x7F000000; // 127.0.0.0/8, host order
constexpr in_addr_t LOOPBACK_MASK = 0xFF000000;

struct InterfaceListFree {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

bool is_loopback(in_addr address)
{
    return (ntohl(address.s_addr) & LOOPBACK_MASK) == LOOPBACK_NET;
}

} // namespace

std::vector<in_addr> local_interface_addresses()
{
    std::vector<in_addr> addresses;
    ifaddrs* first = nullptr;
    if (getifaddrs(&first) != 0)
        return addresses;
    const std::unique_ptr<ifaddrs, InterfaceListFree> list(first);
    for (const ifaddrs* entry = first; entry; entry = entry->ifa_next) {
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET)
            addresses.push_back(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr);
    }
    return addresses;
}

bool is_own_listener(const sockaddr_in& listening, const sockaddr_in& target,
    const std::vector<in_addr>& localAddresses)
{
    if (listening.sin_port == 0 || target.sin_port != listening.sin_port)
        return false;
    in_addr address = target.sin_addr;
    if (address.s_addr == htonl(INADDR_ANY))
        address.s_addr = htonl(INADDR_LOOPBACK);
    if (listening.sin_addr.s_addr != htonl(INADDR_ANY))
        return address.s_addr == listening.sin_addr.s_addr;
    if (is_loopback(address))
        return true;
    return std::any_of(localAddresses.begin(), localAddresses.end(),
        [address](in_addr local) { return local.s_addr == address.s_addr; });
}

bool is_own_listener(const sockaddr_in& listening, const sockaddr_in& target)
{
    const bool everyAddress = listening.sin_addr.s_addr == htonl(INADDR_ANY);
    if (!everyAddress || target.sin_port != listening.sin_port)
        return is_own_listener(listening, target, {});
    return is_own_listener(listening, target, local_interface_addresses());
}

} // namespace tamrix
