#include "proxy/own_address.h"

#include <algorithm>
#include <cstring>
#include <ifaddrs.h>
#include <memory>
#include <optional>

namespace tamrix {

namespace {

constexpr in_addr_t LOOPBACK_NET = 0x7F000000; // 127.0.0.0/8, host order
constexpr in_addr_t LOOPBACK_MASK = 0xFF000000;

struct InterfaceListFree {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

// An address as the comparison sees it: v4-mapped IPv6 addresses turned into
// the IPv4 address they stand for.
struct Endpoint {
    int family = AF_UNSPEC;
    in_addr ipv4 {};
    in6_addr ipv6 {};
    std::uint16_t port = 0; // network order
};

std::optional<Endpoint> endpoint_of(const sockaddr_storage& address)
{
    Endpoint endpoint;
    if (address.ss_family == AF_INET) {
        sockaddr_in in {};
        std::memcpy(&in, &address, sizeof in);
        endpoint.family = AF_INET;
        endpoint.ipv4 = in.sin_addr;
        endpoint.port = in.sin_port;
        return endpoint;
    }
    if (address.ss_family != AF_INET6)
        return std::nullopt;
    sockaddr_in6 in6 {};
    std::memcpy(&in6, &address, sizeof in6);
    endpoint.port = in6.sin6_port;
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
        endpoint.family = AF_INET;
        std::memcpy(&endpoint.ipv4, &in6.sin6_addr.s6_addr[12], sizeof endpoint.ipv4);
        return endpoint;
    }
    endpoint.family = AF_INET6;
    endpoint.ipv6 = in6.sin6_addr;
    return endpoint;
}

bool is_loopback(in_addr address)
{
    return (ntohl(address.s_addr) & LOOPBACK_MASK) == LOOPBACK_NET;
}

bool same(const in6_addr& a, const in6_addr& b)
{
    return IN6_ARE_ADDR_EQUAL(&a, &b);
}

bool is_any(const Endpoint& endpoint)
{
    return endpoint.family == AF_INET ? endpoint.ipv4.s_addr == htonl(INADDR_ANY)
                                      : same(endpoint.ipv6, in6addr_any);
}

bool is_own_endpoint(const Endpoint& listening, Endpoint target, const InterfaceAddresses& local)
{
    if (listening.port == 0 || target.port != listening.port)
        return false;
    if (target.family == AF_INET && target.ipv4.s_addr == htonl(INADDR_ANY))
        target.ipv4.s_addr = htonl(INADDR_LOOPBACK);
    if (target.family == AF_INET6 && same(target.ipv6, in6addr_any))
        target.ipv6 = in6addr_loopback;

    if (!is_any(listening)) {
        if (target.family != listening.family)
            return false;
        return target.family == AF_INET ? target.ipv4.s_addr == listening.ipv4.s_addr
                                        : same(target.ipv6, listening.ipv6);
    }
    // 0.0.0.0 takes IPv4 only; :: takes IPv6 and, dual-stack, IPv4 too.
    if (target.family == AF_INET6) {
        if (listening.family != AF_INET6)
            return false;
        return same(target.ipv6, in6addr_loopback)
            || std::any_of(local.ipv6.begin(), local.ipv6.end(),
                [&](const in6_addr& address) { return same(address, target.ipv6); });
    }
    return is_loopback(target.ipv4)
        || std::any_of(local.ipv4.begin(), local.ipv4.end(),
            [&](in_addr address) { return address.s_addr == target.ipv4.s_addr; });
}

sockaddr_storage storage_of(const sockaddr_in& address)
{
    sockaddr_storage storage {};
    std::memcpy(&storage, &address, sizeof address);
    return storage;
}

} // namespace

InterfaceAddresses interface_addresses()
{
    InterfaceAddresses addresses;
    ifaddrs* first = nullptr;
    if (getifaddrs(&first) != 0)
        return addresses;
    const std::unique_ptr<ifaddrs, InterfaceListFree> list(first);
    for (const ifaddrs* entry = first; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr)
            continue;
        if (entry->ifa_addr->sa_family == AF_INET) {
            sockaddr_in in {};
            std::memcpy(&in, entry->ifa_addr, sizeof in);
            addresses.ipv4.push_back(in.sin_addr);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            sockaddr_in6 in6 {};
            std::memcpy(&in6, entry->ifa_addr, sizeof in6);
            addresses.ipv6.push_back(in6.sin6_addr);
        }
    }
    return addresses;
}

std::vector<in_addr> local_interface_addresses()
{
    return interface_addresses().ipv4;
}

bool is_own_listener(const sockaddr_storage& listening, const sockaddr_storage& target,
    const InterfaceAddresses& local)
{
    const std::optional<Endpoint> listener = endpoint_of(listening);
    const std::optional<Endpoint> reached = endpoint_of(target);
    return listener && reached && is_own_endpoint(*listener, *reached, local);
}

bool is_own_listener(const sockaddr_in& listening, const sockaddr_in& target,
    const std::vector<in_addr>& localAddresses)
{
    return is_own_listener(
        storage_of(listening), storage_of(target), InterfaceAddresses { localAddresses, {} });
}

bool reaches_own_listener(const ListeningAddresses& listening, const sockaddr_storage& target)
{
    const std::optional<Endpoint> reached = endpoint_of(target);
    if (!reached)
        return false;
    std::optional<InterfaceAddresses> local;
    const InterfaceAddresses none;
    for (const sockaddr_storage& address : listening) {
        const std::optional<Endpoint> listener = endpoint_of(address);
        if (!listener)
            continue;
        const bool readsInterfaces
            = is_any(*listener) && listener->port != 0 && listener->port == reached->port;
        if (readsInterfaces && !local)
            local = interface_addresses();
        if (is_own_endpoint(*listener, *reached, readsInterfaces ? *local : none))
            return true;
    }
    return false;
}

} // namespace tamrix
