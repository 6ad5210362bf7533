#include "base/ip_literal.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

#include "settings/ascii_case.h"

namespace tamrix {

namespace {

// Only what an address is written with may reach inet_pton: a NUL would end
// its text early, and '%' starts a zone id.
bool is_address_character(char c)
{
    return hex_digit_value(c) >= 0 || c == ':' || c == '.';
}

bool is_bracketed(std::string_view text)
{
    return text.size() >= 2 && text.front() == '[' && text.back() == ']';
}

} // namespace

std::optional<Ipv6Text> canonical_ipv6_text(std::string_view text)
{
    if (is_bracketed(text))
        text = text.substr(1, text.size() - 2);
    if (text.empty() || text.size() >= IPV6_TEXT_CAPACITY)
        return std::nullopt;
    for (const char c : text) {
        if (!is_address_character(c))
            return std::nullopt;
    }
    std::array<char, IPV6_TEXT_CAPACITY> written {};
    std::memcpy(written.data(), text.data(), text.size());
    in6_addr address {};
    if (inet_pton(AF_INET6, written.data(), &address) != 1)
        return std::nullopt;
    Ipv6Text canonical;
    if (!inet_ntop(AF_INET6, &address, canonical.bytes.data(), canonical.bytes.size()))
        return std::nullopt;
    canonical.size = std::strlen(canonical.bytes.data());
    return canonical;
}

std::optional<std::string> canonical_ipv6_literal(std::string_view bracketedOrBare)
{
    const std::optional<Ipv6Text> canonical = canonical_ipv6_text(bracketedOrBare);
    if (!canonical)
        return std::nullopt;
    return std::string(canonical->view());
}

std::optional<Ipv6Text> bracketed_ipv6(std::string_view host)
{
    if (!is_bracketed(host))
        return std::nullopt;
    return canonical_ipv6_text(host);
}

bool same_host(std::string_view a, std::string_view b)
{
    if (!a.starts_with('[') || !b.starts_with('['))
        return equals_ignore_case(a, b);
    const std::optional<Ipv6Text> first = bracketed_ipv6(a);
    const std::optional<Ipv6Text> second = bracketed_ipv6(b);
    if (!first || !second)
        return equals_ignore_case(a, b);
    return first->view() == second->view();
}

} // namespace tamrix
