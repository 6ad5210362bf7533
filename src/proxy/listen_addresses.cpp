#include "proxy/listen_addresses.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

#include "settings/settings.h"

namespace tamrix {

namespace {

std::optional<sockaddr_storage> numeric_address(const std::string& entry, std::uint16_t port)
{
    sockaddr_storage storage {};
    sockaddr_in in {};
    if (inet_pton(AF_INET, entry.c_str(), &in.sin_addr) == 1) {
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        std::memcpy(&storage, &in, sizeof in);
        return storage;
    }
    sockaddr_in6 in6 {};
    if (inet_pton(AF_INET6, entry.c_str(), &in6.sin6_addr) == 1) {
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        std::memcpy(&storage, &in6, sizeof in6);
        return storage;
    }
    return std::nullopt;
}

bool same_address(const sockaddr_storage& a, const sockaddr_storage& b)
{
    const std::size_t size = a.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    return a.ss_family == b.ss_family && std::memcmp(&a, &b, size) == 0;
}

} // namespace

ListenAddressList parse_listen_addresses(std::string_view text, std::uint16_t port)
{
    ListenAddressList list;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(LISTEN_ADDRESS_SEPARATORS, at)) != std::string_view::npos) {
        const std::size_t end
            = std::min(text.find_first_of(LISTEN_ADDRESS_SEPARATORS, at), text.size());
        const std::string entry(text.substr(at, end - at));
        at = end;
        const std::optional<sockaddr_storage> address = numeric_address(entry, port);
        if (!address) {
            list.addresses.clear();
            list.badEntry = entry;
            return list;
        }
        if (std::none_of(list.addresses.begin(), list.addresses.end(),
                [&](const sockaddr_storage& known) { return same_address(known, *address); }))
            list.addresses.push_back(*address);
    }
    if (list.addresses.empty())
        list.addresses.push_back(*numeric_address(DEFAULT_LISTEN_ADDRESS, port));
    return list;
}

} // namespace tamrix
