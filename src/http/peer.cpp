#include "http/peer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <poll.h>

namespace tamrix {

namespace {

struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

// The same peer: family, address, port and, for IPv6, scope. The bytes of
// the whole structure are not compared, since padding and flow labels may
// differ between two answers naming one peer.
bool same_peer(const PeerAddress& a, const PeerAddress& b)
{
    if (a.family() != b.family())
        return false;
    if (a.family() == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a.storage);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b.storage);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    const auto& x = reinterpret_cast<const sockaddr_in6&>(a.storage);
    const auto& y = reinterpret_cast<const sockaddr_in6&>(b.storage);
    return x.sin6_port == y.sin6_port && x.sin6_scope_id == y.sin6_scope_id
        && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
}

// An entry of a lookup's answer as a peer address; none for other families,
// and for the all-ones IPv4 address, which stands for a failed reading.
std::optional<PeerAddress> peer_address(const addrinfo& entry)
{
    const bool ipv4 = entry.ai_family == AF_INET && entry.ai_addrlen == sizeof(sockaddr_in);
    const bool ipv6 = entry.ai_family == AF_INET6 && entry.ai_addrlen == sizeof(sockaddr_in6);
    if (!entry.ai_addr || !(ipv4 || ipv6))
        return std::nullopt;
    PeerAddress address;
    std::memcpy(&address.storage, entry.ai_addr, entry.ai_addrlen);
    address.length = entry.ai_addrlen;
    if (ipv4
        && reinterpret_cast<const sockaddr_in&>(address.storage).sin_addr.s_addr == INADDR_NONE)
        return std::nullopt;
    return address;
}

void add_unique(std::vector<PeerAddress>& addresses, const PeerAddress& address)
{
    const auto same = [&](const PeerAddress& known) {
        return same_peer(known, address);
    };
    if (std::none_of(addresses.begin(), addresses.end(), same))
        addresses.push_back(address);
}

// The dotted-decimal reading, for a name the lookup did not take.
std::optional<PeerAddress> dotted_address(const std::string& name, std::uint16_t port)
{
    in_addr dotted {};
    if (inet_pton(AF_INET, name.c_str(), &dotted) != 1 || dotted.s_addr == INADDR_NONE)
        return std::nullopt;
    PeerAddress address;
    auto& ipv4 = reinterpret_cast<sockaddr_in&>(address.storage);
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = htons(port);
    ipv4.sin_addr = dotted;
    address.length = sizeof ipv4;
    return address;
}

} // namespace

std::string address_text(const PeerAddress& address)
{
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    // Numeric only: this never asks a name server.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address.storage), address.length, host,
            sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV)
        != 0)
        return {};
    if (address.family() == AF_INET6)
        return std::string("[") + host + "]:" + service;
    return std::string(host) + ":" + service;
}

std::string_view unbracketed(std::string_view host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

std::vector<PeerAddress> resolve_peer(std::string_view host, std::uint16_t port)
{
    const std::string name(unbracketed(host));
    std::vector<PeerAddress> addresses;
    if (name.empty())
        return addresses;
    // No AI_ADDRCONFIG: with loopback alone configured it would hide both
    // families, and a family without a route fails its connect at once anyway.
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &found) == 0) {
        const AddrInfoList list(found);
        for (const addrinfo* entry = list.get(); entry; entry = entry->ai_next) {
            if (auto address = peer_address(*entry))
                add_unique(addresses, *address);
        }
    }
    if (addresses.empty()) {
        if (auto dotted = dotted_address(name, port))
            addresses.push_back(*dotted);
    }
    return addresses;
}

std::vector<PeerAddress> interleave_families(const std::vector<PeerAddress>& addresses)
{
    if (addresses.empty())
        return {};
    const int first = addresses.front().family();
    std::vector<const PeerAddress*> lead;
    std::vector<const PeerAddress*> other;
    for (const PeerAddress& address : addresses)
        (address.family() == first ? lead : other).push_back(&address);
    std::vector<PeerAddress> mixed;
    mixed.reserve(addresses.size());
    for (std::size_t i = 0; i < lead.size() || i < other.size(); ++i) {
        if (i < lead.size())
            mixed.push_back(*lead[i]);
        if (i < other.size())
            mixed.push_back(*other[i]);
    }
    return mixed;
}

} // namespace tamrix
